// Cost of one consistent read through libkorvat-read (marker, state file,
// slot files 1..32, marker again, every file checked and typed) beside a
// bare read of the same files (open, read, close, no check), on tmpfs, in
// the same iterations so that both see the same machine load. Counters give
// the median and the 99th percentile of each in microseconds, and their
// ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "korvat/read.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"

namespace {

// One published cycle as the daemon writes it, in a directory of its own.
struct published_cycle {
  std::string dir = "/dev/shm/korvat-read-bench-" + std::to_string(::getpid());
  std::string state = dir + "/state", slots = dir + "/slots";

  published_cycle() {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(slots.c_str(), 0755);
    korvat::slot_vector amps;
    amps.fill(0.25);
    amps[3] = 2.0;
    korvat::cycle_marker m;
    m.run = 1;
    m.pid = ::getpid();
    m.cycle = 1;
    m.tick = 7;
    korvat::write_slot_files(slots.c_str(), amps);
    m.slots = {true, 7, 0};
    korvat::kuramoto_state k;
    const korvat::state_snapshot snap{600, 0x88888888u, 7, 0x8u, &amps, &k, 0.5f, 1.25f, 0.0};
    korvat::write_state_file(snap, state.c_str());
    m.state = {true, 7, 0};
    m.published = true;
    korvat::write_cycle_marker(m, (dir + "/cycle").c_str());
  }
  ~published_cycle() {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

// The same files, each opened, read and closed, nothing checked.
std::size_t bare_read(const published_cycle& p) {
  char buf[16384], path[256];
  std::size_t total = 0;
  const auto take = [&](const char* file) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    total += n > 0 ? static_cast<std::size_t>(n) : 0;
    ::close(fd);
  };
  take((p.dir + "/cycle").c_str());
  take(p.state.c_str());
  for (int n = 1; n <= KORVAT_AMPLITUDES; ++n) {
    std::snprintf(path, sizeof path, "%s/%d", p.slots.c_str(), n);
    take(path);
  }
  take((p.dir + "/cycle").c_str());
  return total;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_ConsistentReadBesideBareRead(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const published_cycle p;
  korvat_reader* r = nullptr;
  if (korvat_open(&r, p.state.c_str(), p.slots.c_str()) != KORVAT_OK) {
    state.SkipWithError("korvat_open failed");
    return;
  }
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<double> library, bare;
  bool first_library = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool lib = (turn == 0) == first_library;
      const auto start = clock::now();
      if (lib) {
        if (korvat_read(r, c.get()) != KORVAT_OK) {
          state.SkipWithError(korvat_message(r));
          korvat_close(r);
          return;
        }
        benchmark::DoNotOptimize(c->state.tick);
      } else {
        benchmark::DoNotOptimize(bare_read(p));
      }
      const double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
      (lib ? library : bare).push_back(us);
    }
    first_library = !first_library;
  }
  korvat_close(r);
  state.counters["library_median_us"] = percentile(library, 0.5);
  state.counters["library_p99_us"] = percentile(library, 0.99);
  state.counters["bare_median_us"] = percentile(bare, 0.5);
  state.counters["bare_p99_us"] = percentile(bare, 0.99);
  state.counters["x_median"] = percentile(library, 0.5) / percentile(bare, 0.5);
}
BENCHMARK(BM_ConsistentReadBesideBareRead)->Unit(benchmark::kMicrosecond);

}  // namespace
