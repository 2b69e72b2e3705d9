// Kuramoto order parameter over the first four strands, the four bases and
// the adaptive lock state chosen from the largest spin trace.
#pragma once

#include <cstdint>

#include "readout/slot_vector.h"

namespace korvat {

struct kuramoto_state {
  double kur_R = 0.0;              // magnitude of the order parameter
  double kur_Psi = 0.0;            // its angle, −π..π
  std::int32_t kur_bases[4] = {};  // quarter turn of strands 0..3 after kur_Psi
  std::int32_t lock_state = 0;     // PLUCK until the first update
};

// Updates kur_R, kur_Psi and kur_bases from slots 0..15 and the low 8 bits
// of the tick, and lock_state from t_spin_max.
void update_kuramoto(kuramoto_state& k, const slot_vector& dslot_amps, std::uint32_t tick,
                     float t_spin_max);

}  // namespace korvat
