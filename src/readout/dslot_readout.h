// Slot readout: the mean phase-weighted amplitude over each of the 32 D-slot
// shells, and its normalisation to a largest slot of 2.0 with the D-bits
// word (bit k set when slot k ends above √φ).
#pragma once

#include <cstdint>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "maths/cpu_level.h"
#include "readout/slot_vector.h"

namespace korvat {

// Overwrites all 32 entries of dslot_amps with the slot means; reads theta,
// amp, the four traces and their maxima, and the D-slot shell, and changes
// none of them. One parallel region over the shell entries in static
// contiguous blocks, one block per worker of the runtime's team (any size,
// including more workers than entries); each worker tallies its block in
// ascending entry order into its own sums and counts (tally_dslots), and the
// workers' sums are added into the totals in worker order. The result is
// therefore the same bits run after run for a fixed team size, and bit for
// bit the plain entry-by-entry readout with the same maths backend (given
// -ffp-contract=off), at every processor level; another team size may
// change the last bits. Allocates nothing. Runs the version of the
// process's active level (maths/cpu_level.h).
void extract_dslots(const lattice_fields& f, const geometry_shells& s, slot_vector& dslot_amps);
// The same with the version of a chosen level, which the processor must run.
void extract_dslots(const lattice_fields& f, const geometry_shells& s, slot_vector& dslot_amps,
                    maths::cpu_level level);

// Scales the vector in place so the largest slot becomes 2.0 (unless every
// slot is at most 1e-10) and returns the D-bits word.
std::uint32_t normalise_dslots(slot_vector& dslot_amps);

}  // namespace korvat
