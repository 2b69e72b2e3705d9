// Slot readout and drive-map build on a settled lattice, each against its
// straightforward version from the tests, at 1 and 2 threads. Every
// iteration runs both versions back to back (alternating which goes first),
// so the two see the same machine load. The benchmark's time is the fast
// version's; the counters give the straightforward version's mean, the
// ratio of the two totals (speedup) and the ratio of the two fastest
// iterations (speedup_best, the steadier one on a busy machine).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>

#include "drive/drive_map.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "support/reference_kernels.h"
#include "warm_lattice.h"

namespace {

using korvat::bench::warm;
using korvat::bench::warm_lattice;

// Times fast() and reference() once per iteration at state.range(0) threads.
template <typename Fast, typename Reference>
void paired(benchmark::State& state, Fast fast, Reference reference) {
  using clock = std::chrono::steady_clock;
  const int previous = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  double fast_total = 0.0, reference_total = 0.0;
  double fast_best = 1e300, reference_best = 1e300;
  bool fast_first = true;
  for (auto _ : state) {
    double fast_seconds = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_fast = (turn == 0) == fast_first;
      const auto start = clock::now();
      if (run_fast)
        fast();
      else
        reference();
      const double seconds = std::chrono::duration<double>(clock::now() - start).count();
      if (run_fast) {
        fast_seconds = seconds;
      } else {
        reference_total += seconds;
        reference_best = std::min(reference_best, seconds);
      }
    }
    fast_best = std::min(fast_best, fast_seconds);
    fast_total += fast_seconds;
    fast_first = !fast_first;
    state.SetIterationTime(fast_seconds);
  }
  omp_set_num_threads(previous);
  const auto n = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = 1e3 * reference_total / n;
  state.counters["speedup"] = reference_total / fast_total;
  state.counters["speedup_best"] = reference_best / fast_best;
}

void BM_readout(benchmark::State& state) {
  warm_lattice& l = warm();
  const int workers = static_cast<int>(state.range(0));
  korvat::slot_vector fast{};
  double reference[32];
  paired(
      state,
      [&] {
        korvat::extract_dslots(l.fields, l.shells, fast);
        benchmark::DoNotOptimize(fast);
      },
      [&] {
        korvat::reference::readout(l.fields, l.shells, workers, reference);
        benchmark::DoNotOptimize(reference);
      });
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
  paired(
      state, [&] { korvat::build_drive_map(l.fields, l.shells, k, korvat::bench::WARM_GENOME, 7); },
      [&] { korvat::reference::drive_map(l.fields, l.shells, k, korvat::bench::WARM_GENOME, 7); });
}
BENCHMARK(BM_drive_map)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
