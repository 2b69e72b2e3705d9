// Drive-map synthesis: the drive term of every drive-shell cell, a sum of 16
// genome modes (2-bit codes of the genome word, timed by Ω(tick)) and 4
// feedback modes (following the Kuramoto and lock state), weighted radially.
#pragma once

#include <cstdint>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "readout/kuramoto.h"
#include "readout/local_phase.h"

namespace korvat {

// Everything that does not depend on the cell, computed once per build on
// the calling thread.
struct drive_params {
  std::int32_t mode_code[16];
  double mode_amp[16];
  double mode_phase[16];
  double fb_amp[4];
  double fb_phase[4];
  trace_scales scales;
};

drive_params make_drive_params(const lattice_fields& f, const kuramoto_state& k,
                               std::uint32_t genome, std::uint32_t tick);

// Drive term of one drive-shell entry; the single-cell formula the build
// evaluates for every entry.
double drive_term(const lattice_fields& f, const drive_params& p, const drive_entry& e);

// Writes drive_map at every drive-shell cell and nowhere else, in one
// parallel loop over the entries in static contiguous blocks.
void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick);

}  // namespace korvat
