// Cost of publishing one cycle's 4096 slot files on tmpfs: the atomic
// writer against the in-place stdio loop it replaced and a naive
// temporary-plus-rename loop, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "publish/slot_files.h"

namespace {

const korvat::slot_vector AMPS = {0.25, 0.25, 0.25, 2.0,  0.25, 0.25, 0.25, 1.5,  0.25, 0.25, 1.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};

// A fresh directory on tmpfs for one benchmark.
std::string bench_dir(const char* name) {
  std::string dir = std::string("/dev/shm/korvat-bench-") + std::to_string(::getpid()) + "-" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

void remove_dir(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// The rewrite-in-place loop: fopen "w", fprintf, fclose per file.
void stdio_in_place(const char* dir) {
  char path[256];
  for (int n = 1; n <= korvat::SLOT_FILES; ++n) {
    std::snprintf(path, sizeof path, "%s/%d", dir, n);
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) continue;
    std::fprintf(f, "%.16f\n", korvat::slot_value(n, AMPS));
    std::fclose(f);
  }
}

// A temporary of its own per file, then rename.
void naive_atomic(const char* dir) {
  char path[256], tmp[256], line[400];
  std::snprintf(tmp, sizeof tmp, "%s/.bench-tmp", dir);
  for (int n = 1; n <= korvat::SLOT_FILES; ++n) {
    std::snprintf(path, sizeof path, "%s/%d", dir, n);
    const std::size_t len =
        korvat::format_slot_line(korvat::slot_value(n, AMPS), line, sizeof line);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    const bool ok = ::write(fd, line, len) == static_cast<ssize_t>(len);
    if (::close(fd) == 0 && ok)
      ::rename(tmp, path);
    else
      ::unlink(tmp);
  }
}

void BM_slot_files(benchmark::State& state, void (*write)(const char*), const char* name) {
  const std::string dir = bench_dir(name);
  write(dir.c_str());  // the files exist, as in every cycle after the first
  for (auto _ : state) write(dir.c_str());
  remove_dir(dir);
}

void atomic_writer(const char* dir) { korvat::write_slot_files(dir, AMPS); }

BENCHMARK_CAPTURE(BM_slot_files, stdio_in_place, stdio_in_place, "stdio")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_slot_files, naive_atomic, naive_atomic, "naive")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_slot_files, write_slot_files, atomic_writer, "atomic")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
