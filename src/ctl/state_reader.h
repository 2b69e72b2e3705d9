// The state file as korvatctl shows it: each line's value as published and
// the typed values, taken from the readers' library, which checks every
// line (libread/state_text.h). parse_state reads text that is already in
// memory, as the fuzz target and the tests give it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvat/read.h"
#include "publish/protocol.h"

namespace korvat::ctl {

// Largest state file accepted; the daemon's is under 2 KiB.
inline constexpr std::size_t STATE_FILE_LIMIT = KORVAT_STATE_TEXT_MAX - 1;
static_assert(STATE_FILE_LIMIT + 1 >= STATE_FILE_MAX, "any state file the daemon writes");

struct lattice_state {
  std::array<std::string, STATE_LINES> text;  // each line's value as published
  std::array<double, STATE_LINES> real{};     // lines of kind real
  std::uint64_t step = 0;
  std::uint32_t genome_fp = 0, tick = 0, d_bits = 0;
  int lock_state = 0;          // index into LOCK_STATE_NAMES
  std::array<int, 4> bases{};  // indices into BASE_LETTERS
  int active_modes = 0;

  double value(state_key k, int i = 0) const { return real[state_line(k, i)]; }
};

// A state file the library read, as korvatctl shows it.
void take_state(const korvat_state& from, lattice_state& out);

// Parses complete file contents into out; false with a one-line reason in
// error (naming the line and key) when anything is off.
bool parse_state(std::string_view data, lattice_state& out, std::string& error);

}  // namespace korvat::ctl
