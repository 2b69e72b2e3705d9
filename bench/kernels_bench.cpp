// Cost of the three parallel kernels on a lattice that has run for a while:
// one wave step, one slot readout, one drive-map build. A default run cycle
// is 200 wave steps, one readout and one drive-map build.
#include <benchmark/benchmark.h>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/shells.h"
#include "lattice/wave_step.h"
#include "drive/drive_map.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"

namespace {

// A seeded lattice advanced through 60 driven steps, built once.
struct warm_lattice {
  korvat::lattice_fields fields;
  korvat::geometry_shells shells;
  korvat::border_snapshot border;
  korvat::kuramoto_state kuramoto;

  warm_lattice() {
    korvat::alloc_fields(fields);
    korvat::build_shells(shells);
    fields.amp[korvat::CENTRE_CELL] = 0.1;
    fields.theta[korvat::CENTRE_CELL] = 1.0;
    korvat::build_drive_map(fields, shells, kuramoto, 0x88888888u, 0);
    for (int k = 0; k < 60; ++k) step(0.06);
  }
  ~warm_lattice() {
    korvat::free_fields(fields);
    korvat::free_shells(shells);
  }
  void step(double gain) {
    korvat::step_args args{gain, 0.005, 1e-9f, 1e-9f, 1e-9f, 1e-9f};
    korvat::step_wave(fields, args, 0.0, border);
    fields.t_spin_max = args.spin_max;
    fields.t_pace_max = args.pace_max;
    fields.t_bwd_max = args.bwd_max;
    fields.t_fwd_max = args.fwd_max;
  }
};

warm_lattice& lattice() {
  static warm_lattice l;
  return l;
}

void BM_wave_step(benchmark::State& state) {
  warm_lattice& l = lattice();
  for (auto _ : state) l.step(0.06);
}
BENCHMARK(BM_wave_step)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_extract_dslots(benchmark::State& state) {
  warm_lattice& l = lattice();
  double amps[32];
  for (auto _ : state) {
    korvat::extract_dslots(l.fields, l.shells, amps);
    benchmark::DoNotOptimize(amps);
  }
}
BENCHMARK(BM_extract_dslots)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_build_drive_map(benchmark::State& state) {
  warm_lattice& l = lattice();
  korvat::kuramoto_state k;
  k.kur_R = 0.3;
  k.kur_Psi = 0.7;
  k.kur_bases[1] = 2;
  for (auto _ : state) korvat::build_drive_map(l.fields, l.shells, k, 0x88888888u, 7);
}
BENCHMARK(BM_build_drive_map)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
