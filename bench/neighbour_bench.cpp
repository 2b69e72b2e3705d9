// The optimised wave step alone, at 1, 2 and all threads, in trains of
// steps by one team as the daemon runs a cycle's, timed a step: for
// comparisons that change the process rather than the code, the OpenMP wait
// policy (read by the runtime when it loads, so one process per policy) and
// another busy process on the machine. bench/neighbour.py runs it that way;
// in `make bench` it is one more figure of the step.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <new>

#include "lattice/fields.h"
#include "lattice/wave_step.h"
#include "readout/lock_tables.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using namespace korvat;

void BM_wave_step_alone(benchmark::State& state) {
  constexpr std::uint64_t STEPS = 20;
  test::thread_count team(static_cast<int>(state.range(0)));
  test::lattice lat;
  train_snapshots border;
  if (!alloc_train_snapshots(border)) throw std::bad_alloc();
  test::copy(bench::warm().fields, lat.f);
  const wave_train train{STEPS, LOCK_DAMP[0], [](std::uint64_t, const void*) { return 0.06; },
                         nullptr, nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    trace_maxima maxima = FLOOR_MAXIMA;
    step_wave_train(lat.f, train, 0.0, border, maxima);
    benchmark::DoNotOptimize(maxima);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / STEPS);
  }
}
BENCHMARK(BM_wave_step_alone)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int t : {1, 2})
        if (t < omp_get_num_procs()) b->Arg(t);
      b->Arg(omp_get_num_procs());
    })
    ->UseManualTime()
    ->MinTime(0.05)  // of time a step: about a second of trains
    ->Unit(benchmark::kMillisecond);

}  // namespace
