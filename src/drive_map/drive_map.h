// Drive-map synthesis: the drive term of every drive-shell cell, a sum of 16
// genome modes (2-bit codes of the genome word, timed by Ω(tick)) and 4
// feedback modes (following the Kuramoto and lock state), weighted radially.
#pragma once

#include <cstdint>

#include "drive_map/drive_terms.h"
#include "lattice/fields.h"
#include "lattice/shells.h"
#include "readout/kuramoto.h"

namespace korvat {

// The per-build parameters: mode codes, amplitudes and phases from the
// genome and Ω(tick) (tick 0 counts as 1), feedback amplitudes and phases
// from k, trace scales from the lattice maxima.
drive_params make_drive_params(const lattice_fields& f, const kuramoto_state& k,
                               std::uint32_t genome, std::uint32_t tick);

// Writes drive_map at every drive-shell cell, each once, and nowhere else;
// reads theta, the four traces and their maxima, the drive shell and k, and
// changes none of them. One parallel region over the entries in static
// contiguous blocks, one block per worker (write_drive_terms). Entries are
// independent, so the map is the same bits for any thread count and any
// processor level, and bit for bit the plain per-entry evaluation with the
// same maths backend (given -ffp-contract=off). Allocates nothing; must not
// run alongside a wave step. Runs the version of the process's active level
// (maths/cpu_level.h).
void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick);
// The same with the version of a chosen level, which the processor must run.
void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick, maths::cpu_level level);

}  // namespace korvat
