// Slot readout and drive-map build on a settled lattice at 1 and 2 threads,
// each against its straightforward version from the tests twice over: on
// this build's maths backend and on the C library's sine and cosine (the
// daemon before it had a vectorised backend). The three run in the same
// iterations; the counters give the ratios (see paired.h).
#include <benchmark/benchmark.h>
#include <omp.h>

#include "c_library_trig.h"
#include "drive/drive_map.h"
#include "paired.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "support/reference_kernels.h"
#include "warm_lattice.h"

namespace {

using korvat::bench::c_library_trig;
using korvat::bench::time_versions;
using korvat::bench::warm;
using korvat::bench::warm_lattice;
namespace reference = korvat::reference;

// Runs the versions at state.range(0) threads.
void at_thread_count(benchmark::State& state, const std::vector<korvat::bench::version>& versions) {
  const int previous = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  time_versions(state, versions);
  omp_set_num_threads(previous);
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
                          {"c_library", [&] {
                             reference::readout<c_library_trig>(l.fields, l.shells, workers,
                                                                straightforward);
                             benchmark::DoNotOptimize(straightforward);
                           }}});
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
  at_thread_count(
      state, {{"fast", [&] { korvat::build_drive_map(l.fields, l.shells, k, genome, 7); }},
              {"straightforward", [&] { reference::drive_map(l.fields, l.shells, k, genome, 7); }},
              {"c_library",
               [&] { reference::drive_map<c_library_trig>(l.fields, l.shells, k, genome, 7); }}});
}
BENCHMARK(BM_drive_map)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
