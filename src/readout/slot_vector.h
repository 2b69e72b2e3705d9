// The 32 slot amplitudes of a readout: entry k for slot k = strand·4 +
// level (strand 0..7, level 0..3).
#pragma once

#include <array>

#include "lattice/shells.h"

namespace korvat {

using slot_vector = std::array<double, SLOTS>;

}  // namespace korvat
