// Slot readout: the mean phase-weighted amplitude over each of the 32 D-slot
// shells, and its normalisation to a largest slot of 2.0 with the D-bits
// word (bit k set when slot k ends above √φ).
#pragma once

#include <cstdint>

#include "lattice/fields.h"
#include "lattice/shells.h"

namespace korvat {

// Overwrites all 32 entries of dslot_amps. One parallel loop over the shell
// entries in static contiguous blocks; each worker sums into its own row of
// 32 sums and 32 counts, merged serially in row order after the join, so the
// result is reproducible for a fixed worker count.
void extract_dslots(const lattice_fields& f, const geometry_shells& s, double dslot_amps[32]);

// Scales the vector in place so the largest slot becomes 2.0 (unless every
// slot is at most 1e-10) and returns the D-bits word.
std::uint32_t normalise_dslots(double dslot_amps[32]);

}  // namespace korvat
