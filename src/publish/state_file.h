// The 39-line key=value snapshot of a run cycle, the state file
// (STATE_FILE_PATH; its keys and names are in publish/protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/protocol.h"
#include "publish/publish_file.h"
#include "readout/kuramoto.h"
#include "readout/slot_vector.h"

namespace korvat {

// What one cycle publishes, after its readout, normalisation and Kuramoto
// update and before its tick advance.
struct state_snapshot {
  std::uint64_t step;
  std::uint32_t genome_fp;
  std::uint32_t tick;
  std::uint32_t d_bits;
  const slot_vector* dslot_amps;  // normalised
  const kuramoto_state* kuramoto;
  float t_spin_max;
  float t_fwd_max;
  double OMEGA0;
};

// Number of slots strictly above √φ: the set bits of that cycle's d_bits.
int active_modes(const slot_vector& dslot_amps);

// Glyph name of an active-mode count: "void", "2-fold", … "8-fold".
const char* glyph_name(int active_modes);

// Formats the 39 lines, in order, into buf; returns their length.
std::size_t format_state_file(const state_snapshot& s, char* buf, std::size_t size);

// A success when the file got its new content.
publish_outcome write_state_file(const state_snapshot& s, const char* path = STATE_FILE_PATH);

// The same as name (one component) in a directory held open.
publish_outcome write_state_file_at(const state_snapshot& s, int dir_fd, const char* name);

}  // namespace korvat
