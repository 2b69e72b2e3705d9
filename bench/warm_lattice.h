// The lattice every kernel benchmark runs on: seeded as the daemon seeds it
// and advanced through a settle phase of a few hundred driven steps, so the
// phases are spread and every active cell has amplitude. Built once.
#pragma once

#include <omp.h>

#include <cstdint>

#include "drive_map/drive_map.h"
#include "driver/lifecycle.h"
#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/shells.h"
#include "lattice/wave_step.h"
#include "readout/kuramoto.h"
#include "readout/lock_tables.h"

namespace korvat::bench {

inline constexpr std::int32_t WARM_SETTLE_STEPS = 300;
inline constexpr std::uint32_t WARM_GENOME = 0x88888888u;

struct warm_lattice {
  lattice_fields fields;
  geometry_shells shells;
  border_snapshot border;
  kuramoto_state kuramoto;

  warm_lattice() {
    alloc_fields(fields);
    build_shells(shells);
    if (omp_get_max_threads() > 1) alloc_border_snapshot(border);
    fields.amp[CENTRE_CELL] = 0.1;
    fields.theta[CENTRE_CELL] = 1.0;
    build_drive_map(fields, shells, kuramoto, WARM_GENOME, 0);
    for (std::int32_t k = 0; k < WARM_SETTLE_STEPS; ++k) step(settle_gain(k, WARM_SETTLE_STEPS));
  }

  // One wave step with drive gain g, the maxima stored as the daemon does.
  void step(double g) {
    step_args args{g, LOCK_DAMP[kuramoto.lock_state], FLOOR_MAXIMA};
    step_wave(fields, args, 0.0, border);
    fields.maxima = args.maxima;
  }
};

// The shared instance; the lattice moves on as benchmarks step it.
inline warm_lattice& warm() {
  static warm_lattice l;
  return l;
}

}  // namespace korvat::bench
