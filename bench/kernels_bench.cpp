// Cost of the readout and drive-map kernels on a settled lattice: one slot
// readout, one drive-map build (the wave step has its own benchmarks). A
// default run cycle is 200 wave steps, one readout and one drive-map build.
#include <benchmark/benchmark.h>

#include "drive/drive_map.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "warm_lattice.h"

namespace {

using korvat::bench::warm;
using korvat::bench::warm_lattice;

void BM_extract_dslots(benchmark::State& state) {
  warm_lattice& l = warm();
  double amps[32];
  for (auto _ : state) {
    korvat::extract_dslots(l.fields, l.shells, amps);
    benchmark::DoNotOptimize(amps);
  }
}
BENCHMARK(BM_extract_dslots)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_build_drive_map(benchmark::State& state) {
  warm_lattice& l = warm();
  korvat::kuramoto_state k;
  k.kur_R = 0.3;
  k.kur_Psi = 0.7;
  k.kur_bases[1] = 2;
  for (auto _ : state) korvat::build_drive_map(l.fields, l.shells, k, 0x88888888u, 7);
}
BENCHMARK(BM_build_drive_map)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
