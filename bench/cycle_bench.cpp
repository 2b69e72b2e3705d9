// One whole default run cycle without its 50 ms pause: 200 wave steps, the
// readout, normalisation and Kuramoto update, the three writers (into a
// directory on tmpfs) and the drive-map rebuild, at 1 and 2 threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (state.range(0) > 1 && !l.border.theta) korvat::alloc_border_snapshot(l.border);
  std::uint64_t step = 0;
  std::uint32_t tick = 0;
  korvat::slot_vector amps{};
  for (auto _ : state) {
    for (int i = 0; i < DEFAULT_UPDATE_STEPS; ++i) l.step(korvat::run_gain(step++));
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
  omp_set_num_threads(previous);
}
BENCHMARK(BM_default_cycle)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
