// Cost of one wave step on a settled lattice: the optimised step at 1 and 2
// threads against the straightforward cell-by-cell step (the tests'
// reference, its workers run in parallel as the daemon runs its own), once
// on this build's maths backend and once on the C library's sine and cosine
// (the step as the daemon computed it before it had a vectorised backend).
// All run in the same iterations, each on its own copy of the warm lattice;
// the counters give the ratios (see paired.h):
//   x_straightforward  the straightforward step on this build's backend;
//   x_c_library        the straightforward step on the C library;
//   x_one_thread       (2 threads) the optimised step at one thread, that
//                      is, how much the second thread gains;
//   x_maths_floor      the step's 677,586 sine/cosine pairs alone, every
//                      lane used, in the level's native-width calls
//                      (maths_floor.h says which): below 1, the share of
//                      the step that is sine and cosine at best.
// The label names the processor level and the version of the step it runs.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <string>
#include <vector>

#include "c_library_trig.h"
#include "lattice/grid.h"
#include "lattice/wave_step.h"
#include "maths_floor.h"
#include "paired.h"
#include "readout/lock_tables.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using namespace korvat;

constexpr double GAIN = 0.06;
const double DAMPING = LOCK_DAMP[0];

// A private copy of the warm lattice with its own border snapshot.
struct lattice_copy {
  test::lattice lat;
  border_snapshot border = test::allocated_border();
  lattice_copy() { test::copy(bench::warm().fields, lat.f); }
};

// The optimised step on l at `threads` threads.
void fast_step(lattice_copy& l, int threads) {
  test::thread_count team(threads);
  step_args args{GAIN, DAMPING, FLOOR_MAXIMA};
  step_wave(l.lat.f, args, 0.0, l.border);
  benchmark::DoNotOptimize(args);
}

// The straightforward step on l at `threads` threads, sine and cosine from
// Trig.
template <typename Trig>
void straightforward_step(lattice_copy& l, reference::pre_step& before, int threads) {
  lattice_fields& f = l.lat.f;
  before.take(f);
  reference::step_maxima block{MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR};
#pragma omp parallel num_threads(threads)
  {
    const reference::step_maxima mine = reference::wave_step_worker<Trig>(
        f, before, GAIN, DAMPING, 0.0, omp_get_thread_num(), omp_get_num_threads());
#pragma omp critical(korvat_bench_maxima)
    reference::fold_maxima(block, mine);
  }
  benchmark::DoNotOptimize(block);
}

// Phase differences of every active cell with its six neighbours on the
// warm lattice, and how many there are.
std::vector<double> neighbour_differences() {
  const lattice_fields& f = bench::warm().fields;
  const int offsets[6] = {1, -1, GRID, -GRID, GRID * GRID, -GRID * GRID};
  std::vector<double> d;
  for (int z = 0; z < GRID; ++z)
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x) {
        if (!is_active(x, y, z)) continue;
        const int i = (z * GRID + y) * GRID + x;
        for (const int o : offsets) d.push_back(f.theta[i + o] - f.theta[i]);
      }
  return d;
}

void BM_wave_step(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  lattice_copy fast, one_thread, straightforward, c_library;
  reference::pre_step before(fast.lat.f);
  std::vector<bench::version> versions{
      {"fast", [&] { fast_step(fast, threads); }},
      {"straightforward",
       [&] { straightforward_step<reference::build_trig>(straightforward, before, threads); }},
      {"c_library",
       [&] { straightforward_step<bench::c_library_trig>(c_library, before, threads); }}};
  if (threads > 1) versions.push_back({"one_thread", [&] { fast_step(one_thread, 1); }});
  const std::vector<double> differences = neighbour_differences();
  const std::vector<double> table = bench::floor_table(differences);
  const auto values = static_cast<std::int64_t>(differences.size());
  versions.push_back({"maths_floor", [&] { bench::sin_cos_floor(values, threads, table); }});
  bench::time_versions(state, versions);
  const maths::cpu_level level = maths::active_cpu_level();
  state.SetLabel(std::string(maths::cpu_level_name(level)) + ": " + wave_sweep_name(level));
}
BENCHMARK(BM_wave_step)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
