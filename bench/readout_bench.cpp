// Slot readout and drive-map build on a settled lattice at 1 and 2 threads,
// each against its straightforward version from the tests twice over: on
// this build's maths backend and on the C library's sine and cosine (the
// daemon before it had a vectorised backend). The three run in the same
// iterations; the counters give the ratios (see paired.h). A fourth
// version, maths_floor, takes only the kernel's cosines (maths_floor.h):
// x_maths_floor below 1 is the share of the kernel that is cosine at best.
#include <benchmark/benchmark.h>

#include "c_library_trig.h"
#include "drive_map/drive_map.h"
#include "maths_floor.h"
#include "paired.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "readout/local_phase.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"
#include "warm_lattice.h"

namespace {

using korvat::bench::c_library_trig;
using korvat::bench::time_versions;
using korvat::bench::warm;
using korvat::bench::warm_lattice;
namespace reference = korvat::reference;

// Runs the versions at state.range(0) threads.
void at_thread_count(benchmark::State& state, const std::vector<korvat::bench::version>& versions) {
  korvat::test::thread_count team(static_cast<int>(state.range(0)));
  time_versions(state, versions);
}

// The readout's cosine arguments, (slot >> 2)·L, one per D-slot entry.
std::vector<double> readout_arguments(const warm_lattice& l) {
  const korvat::trace_scales scales = korvat::trace_scales_of(l.fields);
  std::vector<double> x;
  for (std::uint64_t e = 0; e < l.shells.n_dslot; ++e) {
    const korvat::dslot_entry& d = l.shells.dslot_shell[e];
    x.push_back((d.slot >> 2) * korvat::local_phase(l.fields, scales, d.cell, d.azimuth, d.polar));
  }
  return x;
}

// The drive map's cosine arguments that are not ±0 (a mode of code 0 has
// argument ±0, whose cosine is known): per drive-shell entry those of the
// other genome modes and of the four feedback modes.
std::vector<double> drive_arguments(const warm_lattice& l, const korvat::drive_params& p) {
  std::vector<double> x;
  for (std::uint64_t e = 0; e < l.shells.n_drive; ++e) {
    const korvat::drive_entry& d = l.shells.drive_shell[e];
    const double L = korvat::local_phase(l.fields, p.scales, d.cell, d.azimuth, d.polar);
    for (int m = 0; m < 16; ++m)
      if (p.mode_code[m] != 0) x.push_back((L - p.mode_phase[m]) * p.mode_code[m]);
    for (int j = 0; j < 4; ++j) x.push_back(static_cast<double>(4 + j) * L - p.fb_phase[j]);
  }
  return x;
}

// The maths_floor version for these cosine arguments at `threads` threads.
korvat::bench::version cosine_floor(const std::vector<double>& arguments, int threads) {
  const std::vector<double> table = korvat::bench::floor_table(arguments);
  const std::int64_t calls = korvat::bench::full_calls(static_cast<std::int64_t>(arguments.size()));
  return {"maths_floor",
          [table, calls, threads] { korvat::bench::cos8_calls(calls, threads, table); }};
}

void BM_readout(benchmark::State& state) {
  warm_lattice& l = warm();
  const int workers = static_cast<int>(state.range(0));
  korvat::slot_vector fast{};
  double straightforward[korvat::SLOTS];
  at_thread_count(state, {{"fast",
                           [&] {
                             korvat::extract_dslots(l.fields, l.shells, fast);
                             benchmark::DoNotOptimize(fast);
                           }},
                          {"straightforward",
                           [&] {
                             reference::readout(l.fields, l.shells, workers, straightforward);
                             benchmark::DoNotOptimize(straightforward);
                           }},
                          {"c_library",
                           [&] {
                             reference::readout<c_library_trig>(l.fields, l.shells, workers,
                                                                straightforward);
                             benchmark::DoNotOptimize(straightforward);
                           }},
                          cosine_floor(readout_arguments(l), workers)});
}
BENCHMARK(BM_readout)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_drive_map(benchmark::State& state) {
  warm_lattice& l = warm();
  korvat::kuramoto_state k;
  k.kur_R = 0.3;
  k.kur_Psi = 0.7;
  k.kur_bases[1] = 2;
  const std::uint32_t genome = korvat::bench::WARM_GENOME;
  const int threads = static_cast<int>(state.range(0));
  const korvat::drive_params p = korvat::make_drive_params(l.fields, k, genome, 7);
  at_thread_count(
      state, {{"fast", [&] { korvat::build_drive_map(l.fields, l.shells, k, genome, 7); }},
              {"straightforward", [&] { reference::drive_map(l.fields, l.shells, k, genome, 7); }},
              {"c_library",
               [&] { reference::drive_map<c_library_trig>(l.fields, l.shells, k, genome, 7); }},
              cosine_floor(drive_arguments(l, p), threads)});
}
BENCHMARK(BM_drive_map)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
