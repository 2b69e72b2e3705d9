// The optimised wave step alone, at 1 and 2 threads, for comparisons that
// change the process rather than the code: the OpenMP wait policy (read by
// the runtime when it loads, so one process per policy) and another busy
// process on the machine. bench/neighbour.py runs it that way; in `make
// bench` it is one more figure of the step.
#include <benchmark/benchmark.h>

#include "lattice/fields.h"
#include "lattice/wave_step.h"
#include "readout/lock_tables.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using namespace korvat;

void BM_wave_step_alone(benchmark::State& state) {
  test::thread_count team(static_cast<int>(state.range(0)));
  test::lattice lat;
  border_snapshot border = test::allocated_border();
  test::copy(bench::warm().fields, lat.f);
  for (auto _ : state) {
    step_args args{0.06, LOCK_DAMP[0], FLOOR_MAXIMA};
    step_wave(lat.f, args, 0.0, border);
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_wave_step_alone)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
