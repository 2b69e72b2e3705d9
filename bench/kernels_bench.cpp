// Cost of one wave step on a settled lattice. A default run cycle is 200
// wave steps, one readout and one drive-map build (readout_bench.cpp).
#include <benchmark/benchmark.h>

#include "warm_lattice.h"

namespace {

using korvat::bench::warm;
using korvat::bench::warm_lattice;

void BM_wave_step(benchmark::State& state) {
  warm_lattice& l = warm();
  for (auto _ : state) l.step(0.06);
}
BENCHMARK(BM_wave_step)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
