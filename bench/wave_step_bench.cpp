// Cost of one wave step on a settled lattice: the straightforward
// cell-by-cell step (the tests' reference, its workers run in parallel as the
// daemon runs its own) and the optimised step, each at 1 and 2 threads, on
// copies of the warm lattice.
//
// Both take their sine and cosine from this build's maths backend (the
// straightforward step from maths::sin_cos, the optimised one from
// maths::sin_cos8), so each optimised run reports, as counters, ratios of
// times measured in this same run:
//   x_straightforward  the straightforward step's time at the same thread
//                      count over its own;
//   x_one_thread       (2 threads only) its time at 1 thread over its own.
// The label names the instruction-set version of the optimised sweep.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <string>

#include "lattice/wave_step.h"
#include "readout/lock_tables.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using namespace korvat;
using clock_type = std::chrono::steady_clock;

constexpr double GAIN = 0.06;
const double DAMPING = LOCK_DAMP[0];
constexpr int MAX_THREADS = 2;

// Milliseconds per step of the latest finished run, by thread count; 0 until
// one has run.
double straightforward_ms[MAX_THREADS + 1];
double optimised_ms[MAX_THREADS + 1];

double ms_per_step(clock_type::time_point start, benchmark::IterationCount steps) {
  const std::chrono::duration<double, std::milli> spent = clock_type::now() - start;
  return spent.count() / static_cast<double>(steps);
}

// A private copy of the warm lattice with its own border snapshot.
struct lattice_copy {
  test::lattice lat;
  border_snapshot border = test::allocated_border();
  lattice_copy() { test::copy(bench::warm().fields, lat.f); }
};

void BM_wave_step_straightforward(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  lattice_copy l;
  lattice_fields& f = l.lat.f;
  reference::pre_step before(f);
  const clock_type::time_point start = clock_type::now();
  for (auto _ : state) {
    before.take(f);
    reference::step_maxima block{MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR};
#pragma omp parallel num_threads(threads)
    {
      const reference::step_maxima mine = reference::wave_step_worker(
          f, before, GAIN, DAMPING, 0.0, omp_get_thread_num(), omp_get_num_threads());
#pragma omp critical(korvat_bench_maxima)
      reference::fold_maxima(block, mine);
    }
    benchmark::DoNotOptimize(block);
  }
  straightforward_ms[threads] = ms_per_step(start, state.iterations());
  state.SetLabel("cell by cell, maths::sin_cos");
}
BENCHMARK(BM_wave_step_straightforward)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(MAX_THREADS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_wave_step(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  test::thread_count team(threads);
  lattice_copy l;
  const clock_type::time_point start = clock_type::now();
  for (auto _ : state) {
    step_args args{GAIN, DAMPING, MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR};
    step_wave(l.lat.f, args, 0.0, l.border);
    benchmark::DoNotOptimize(args);
  }
  const double ms = ms_per_step(start, state.iterations());
  optimised_ms[threads] = ms;
  if (straightforward_ms[threads] > 0.0)
    state.counters["x_straightforward"] = straightforward_ms[threads] / ms;
  if (threads > 1 && optimised_ms[1] > 0.0) state.counters["x_one_thread"] = optimised_ms[1] / ms;
  state.SetLabel(std::string(wave_isa_name(best_wave_isa())) + " fronts, maths::sin_cos8");
}
BENCHMARK(BM_wave_step)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(MAX_THREADS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
