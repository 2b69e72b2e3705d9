// Cost that --metrics adds to a cycle: formatting the metrics file and
// publishing it on tmpfs (where /run and most textfile directories live),
// beside the state file's formatting and publication, measured in the same
// run. The budget for the metrics file is 1 ms a cycle.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "publish/metrics_file.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"

namespace {

// Indices 3 and 7 hold the two largest values and match the bit word 0x88 (bits 3 and 7) in both
// snapshots; the 1.25 at index 10 has no bit there.
const korvat::slot_vector AMPS = {0.25, 0.25, 0.25, 2.0,  0.25, 0.25, 0.25, 1.5,  0.25, 0.25, 1.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
const std::int32_t BASES[4] = {3, 0, 1, 2};

// The counters follow n, so successive iterations format different numbers: n = 3 gives 600 in
// both n * 200 fields. The gauges stay fixed.
korvat::metrics_snapshot cycle(std::uint64_t n) {
  return {n,       n * 200, 1.25,        0.0325,  0.0123,
          0,       0,       0,           0,       static_cast<std::uint32_t>(n),
          0.091,   -1.03,   1,           0x88u,   BASES,
          "0.1.0", "libm",  "x86-64-v4", n * 200, 1.5e9,
          {}};
}

// The process id keeps concurrent runs apart and the name keeps this file's benchmarks apart; a
// directory that already exists is reused.
std::string bench_dir(const char* name) {
  std::string dir = std::string("/dev/shm/korvat-bench-") + std::to_string(::getpid()) + "-" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// The single quotes hold only while dir contains no quote itself, as with the paths bench_dir
// builds.
void remove_dir(const std::string& dir) {
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// Formats into a stack buffer and opens no file, so BM_metrics_file's extra time over this is the
// cost of publishing.
void BM_metrics_format(benchmark::State& state) {
  char buf[korvat::METRICS_FILE_MAX];
  std::uint64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(korvat::format_metrics(cycle(++n), buf, sizeof buf));
}

void BM_metrics_file(benchmark::State& state) {
  const std::string dir = bench_dir("metrics");
  const std::string path = dir + "/korvat.prom";
  std::uint64_t n = 0;
  // An error ends the loop without leaving the function, so the directory is still removed below.
  for (auto _ : state)
    if (!korvat::write_metrics_file(cycle(++n), path.c_str())) state.SkipWithError("not published");
  remove_dir(dir);
}

void BM_state_file(benchmark::State& state) {
  const std::string dir = bench_dir("state");
  const std::string path = dir + "/state";
  korvat::kuramoto_state kur;
  // Run once, outside the timing; in the loop only the tick changes, starting at 1.
  korvat::update_kuramoto(kur, AMPS, 0, 0.5f);
  std::uint32_t tick = 0;
  for (auto _ : state) {
    const korvat::state_snapshot snap{600,  0x88888888u, ++tick, 0x88u, &AMPS,
                                      &kur, 0.5f,        1.25f,  0.0};
    if (!korvat::write_state_file(snap, path.c_str())) state.SkipWithError("not published");
  }
  remove_dir(dir);
}

BENCHMARK(BM_metrics_format)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_metrics_file)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_state_file)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
