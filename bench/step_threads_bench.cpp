// The wave step at 1, 2, 4, 8 and all of the machine's threads against the
// bound its row split sets. The rows are split into contiguous shares, one
// per worker, and a worker's time goes with its share's active cells, so no
// team can step faster than one thread by more than
//   bound = active cells / active cells of the largest share.
// Each run is a train of steps back to back, as the daemon's cycle runs
// them by one team (step_wave_train), timed in the same iterations against
// the same steps started one team a step (step_wave) and the train at one
// thread, each on its own copy of the warm lattice (see paired.h). Counters:
//   ms_a_step      the train's time a step;
//   x_per_step     a team a step, its time over the train's;
//   x_one_thread   the train's speed-up over one thread;
//   bound          the split's bound at this team size;
//   x_split_bound  x_one_thread / bound: 1 is the most the split allows.
// The label names the wait policy the runtime was given (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT; both are read when it loads, so bench/step_threads.py runs
// one process per policy).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lattice/grid.h"
#include "lattice/wave_step.h"
#include "paired.h"
#include "readout/lock_tables.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using namespace korvat;

constexpr int STEPS_A_RUN = 20;

// The split's bound for a team of `workers`: all active cells over the
// largest share's.
double split_bound(int workers) {
  std::vector<std::uint64_t> row_cells(ROWS, 0);
  std::uint64_t total = 0;
  for (int row = 0; row < ROWS; ++row) {
    for (int x = 0; x < GRID; ++x) row_cells[row] += is_active(x, row % GRID, row / GRID) ? 1 : 0;
    total += row_cells[row];
  }
  std::uint64_t largest = 0;
  for (int w = 0; w < workers; ++w) {
    const row_share s = wave_row_share(w, workers);
    std::uint64_t mine = 0;
    for (int row = s.begin; row < s.end; ++row) mine += row_cells[row];
    largest = std::max(largest, mine);
  }
  return static_cast<double>(total) / static_cast<double>(largest);
}

struct lattice_copy {
  test::lattice lat;
  train_snapshots border;
  lattice_copy() {
    if (!alloc_train_snapshots(border)) throw std::bad_alloc();
    test::copy(bench::warm().fields, lat.f);
  }
};

double run_gain(std::uint64_t i, const void*) { return 0.06 + 0.0001 * static_cast<double>(i); }

// STEPS_A_RUN steps of l at `threads` threads by one team, as a cycle runs
// them.
void step_train(lattice_copy& l, int threads) {
  test::thread_count team(threads);
  const wave_train train{STEPS_A_RUN, LOCK_DAMP[0], run_gain, nullptr, nullptr};
  trace_maxima maxima = FLOOR_MAXIMA;
  step_wave_train(l.lat.f, train, 0.0, l.border, maxima);
  benchmark::DoNotOptimize(maxima);
}

// The same steps, one team started and joined each.
void step_by_step(lattice_copy& l, int threads) {
  test::thread_count team(threads);
  step_args args{0.0, LOCK_DAMP[0], FLOOR_MAXIMA};
  for (std::uint64_t i = 0; i < STEPS_A_RUN; ++i) {
    args = {run_gain(i, nullptr), LOCK_DAMP[0], FLOOR_MAXIMA};
    step_wave(l.lat.f, args, 0.0, l.border.even);
  }
  benchmark::DoNotOptimize(args);
}

std::string policy_label() {
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(name) + "=" + (v != nullptr ? v : "(unset)");
  };
  return value("OMP_WAIT_POLICY") + " " + value("GOMP_SPINCOUNT");
}

void BM_step_threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  lattice_copy train, per_step, one;
  bench::time_versions(state, {{"train", [&] { step_train(train, threads); }},
                               {"per_step", [&] { step_by_step(per_step, threads); }},
                               {"one_thread", [&] { step_train(one, 1); }}});
  const double bound = split_bound(threads);
  const double x_one = state.counters["x_one_thread"];
  state.counters["ms_a_step"] = state.counters["one_thread_ms"] / x_one / STEPS_A_RUN;
  state.counters["bound"] = bound;
  state.counters["x_split_bound"] = x_one / bound;
  state.SetLabel(policy_label());
}

void team_sizes(benchmark::internal::Benchmark* b) {
  const int all = omp_get_num_procs();
  for (int t : {1, 2, 4, 8})
    if (t < all) b->Arg(t);
  b->Arg(all);
}

BENCHMARK(BM_step_threads)
    ->ArgName("threads")
    ->Apply(team_sizes)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
