// One whole default run cycle without its 50 ms pause: 200 wave steps (by
// one team, as the daemon runs them), the readout, normalisation and
// Kuramoto update, the three writers (into a directory on tmpfs) and the
// drive-map rebuild, at 1, 2 and all threads. Counter wave_ms: the steps'
// share of a cycle.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drive_map/drive_map.h"
#include "driver/lifecycle.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "readout/lock_tables.h"
#include "warm_lattice.h"

namespace {

using korvat::bench::warm;
using korvat::bench::warm_lattice;

constexpr int DEFAULT_UPDATE_STEPS = 200;

// A private directory on tmpfs for the slot files, the state file and the
// bit word, where the daemon's would be.
struct tmpfs_outputs {
  std::string dir, slots, state, bits;
  tmpfs_outputs() {
    char name[] = "/dev/shm/korvat-cycle-XXXXXX";
    dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    slots = dir + "/slots";
    state = dir + "/state";
    bits = dir + "/d_bits_in";
    ::mkdir(slots.c_str(), 0755);
  }
  ~tmpfs_outputs() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

void BM_default_cycle(benchmark::State& state) {
  warm_lattice& l = warm();
  const tmpfs_outputs out;
  const int previous = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  korvat::train_snapshots border;
  if (state.range(0) > 1 && !korvat::alloc_train_snapshots(border)) {
    state.SkipWithError("no border snapshots");
    return;
  }
  std::uint64_t step = 0;
  std::uint32_t tick = 0;
  korvat::slot_vector amps{};
  double wave_seconds = 0.0;
  for (auto _ : state) {
    const auto wave_start = std::chrono::steady_clock::now();
    const korvat::wave_train train{
        DEFAULT_UPDATE_STEPS, korvat::LOCK_DAMP[l.kuramoto.lock_state],
        [](std::uint64_t i, const void* first) {
          return korvat::run_gain(*static_cast<const std::uint64_t*>(first) + i);
        },
        &step, nullptr};
    step += korvat::step_wave_train(l.fields, train, 0.0, border, l.fields.maxima);
    wave_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wave_start).count();
    korvat::extract_dslots(l.fields, l.shells, amps);
    const std::uint32_t bits = korvat::normalise_dslots(amps);
    korvat::update_kuramoto(l.kuramoto, amps, tick, l.fields.maxima.spin);
    korvat::write_slot_files(out.slots.c_str(), amps);
    korvat::write_state_file({step, korvat::bench::WARM_GENOME, tick, bits, &amps, &l.kuramoto,
                              l.fields.maxima.spin, l.fields.maxima.fwd, 0.0},
                             out.state.c_str());
    korvat::export_d_bits(bits, out.bits.c_str());
    ++tick;
    korvat::build_drive_map(l.fields, l.shells, l.kuramoto, korvat::bench::WARM_GENOME, tick);
  }
  state.counters["wave_ms"] = 1e3 * wave_seconds / static_cast<double>(state.iterations());
  omp_set_num_threads(previous);
}
BENCHMARK(BM_default_cycle)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int t : {1, 2})
        if (t < omp_get_num_procs()) b->Arg(t);
      b->Arg(omp_get_num_procs());
    })
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
