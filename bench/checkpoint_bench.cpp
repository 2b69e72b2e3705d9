// Cost of a checkpoint: one save as the daemon makes it (serialise and
// checksum, write a temporary, fsync, read back, rename, fsync the
// directory) and one load as start-up makes it (read, validate, copy into
// the fields), on tmpfs and on the work disk, with the file's size as a
// counter. A save should cost less than one default run cycle, which is
// 200 × BM_wave_step plus a readout and a drive-map build (kernels_bench,
// same run). The disk load reads from the disk, not the page cache: the
// file's cached pages are dropped before each load, as after a reboot.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "checkpoint/decode.h"
#include "checkpoint/encode.h"
#include "checkpoint/paths.h"
#include "checkpoint/read_file.h"
#include "checkpoint/save_file.h"
#include "warm_lattice.h"

namespace {

using korvat::CHECKPOINT_BYTES;

// The work disk: KORVAT_BENCH_DISK, else the directory of this binary.
std::string disk_root() {
  if (const char* d = std::getenv("KORVAT_BENCH_DISK")) return d;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = '\0';
  std::string path(exe);
  return path.substr(0, path.rfind('/'));
}

std::string fresh_dir(const std::string& root, const char* name) {
  std::string dir = root + "/korvat-ckpt-bench-" + std::to_string(::getpid()) + "-" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

void remove_dir(const korvat::checkpoint_paths& p) {
  std::remove(p.file.c_str());
  ::rmdir(p.dir.c_str());
}

struct image_buffer {
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[CHECKPOINT_BYTES + 1]};
};

korvat::checkpoint_run warm_run() {
  korvat::checkpoint_run run;
  run.genome_fp = korvat::bench::WARM_GENOME;
  run.update_steps = 200;
  run.step = 300;
  return run;
}

void report_size(benchmark::State& state) {
  state.counters["checkpoint_bytes"] = static_cast<double>(CHECKPOINT_BYTES);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(CHECKPOINT_BYTES));
}

void BM_checkpoint_save(benchmark::State& state, const char* where) {
  const std::string root = std::string(where) == "tmpfs" ? "/dev/shm" : disk_root();
  const korvat::checkpoint_paths p =
      korvat::make_checkpoint_paths(fresh_dir(root, where) + "/c.ckpt");
  const korvat::bench::warm_lattice& l = korvat::bench::warm();
  image_buffer image;
  for (auto _ : state) {
    korvat::encode_checkpoint(l.fields, warm_run(), image.bytes.get());
    const korvat::save_outcome o =
        korvat::save_checkpoint_file(p, image.bytes.get(), CHECKPOINT_BYTES);
    if (o.failed != korvat::save_stage::none) state.SkipWithError("save failed");
  }
  report_size(state);
  remove_dir(p);
}

// Drops the file's pages from the page cache (they are clean after fsync).
void drop_cached(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void BM_checkpoint_load(benchmark::State& state, const char* where) {
  const bool tmpfs = std::string(where) == "tmpfs";
  const korvat::checkpoint_paths p =
      korvat::make_checkpoint_paths(fresh_dir(tmpfs ? "/dev/shm" : disk_root(), where) + "/c.ckpt");
  korvat::bench::warm_lattice& l = korvat::bench::warm();
  image_buffer image;
  korvat::encode_checkpoint(l.fields, warm_run(), image.bytes.get());
  korvat::save_checkpoint_file(p, image.bytes.get(), CHECKPOINT_BYTES);
  korvat::lattice_fields into;
  korvat::alloc_fields(into);
  for (auto _ : state) {
    if (!tmpfs) {
      state.PauseTiming();
      drop_cached(p.file);
      state.ResumeTiming();
    }
    const korvat::read_outcome r =
        korvat::read_checkpoint_file(p.file.c_str(), image.bytes.get(), CHECKPOINT_BYTES + 1);
    korvat::checkpoint_run run;
    const korvat::checkpoint_report v = korvat::validate_checkpoint(image.bytes.get(), r.len, run);
    if (v.verdict != korvat::checkpoint_verdict::valid) state.SkipWithError("load failed");
    korvat::load_checkpoint_fields(image.bytes.get(), into);
    benchmark::DoNotOptimize(into.theta.get());
  }
  report_size(state);
  remove_dir(p);
}

BENCHMARK_CAPTURE(BM_checkpoint_save, tmpfs, "tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_checkpoint_save, disk, "disk")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_checkpoint_load, tmpfs, "tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_checkpoint_load, disk_cold_cache, "disk")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
