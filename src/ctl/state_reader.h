// Reads the daemon's state file back: its 39 lines must carry the keys in
// order, each value in the form its key is published in (text, word,
// count, fixed-point real, lock state, base letter, glyph name), no value
// not a number, and an active-mode count equal to the set bits of the
// D-bits word. Anything else is rejected with a message that names the
// line. Shares with the daemon's writer only the keys and names of
// publish/protocol.h; the value forms are this reader's own check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "publish/protocol.h"

namespace korvat::ctl {

// Largest state file accepted; the daemon's is under 2 KiB.
inline constexpr std::size_t STATE_FILE_LIMIT = 16384;
static_assert(STATE_FILE_LIMIT >= STATE_FILE_MAX, "any state file the daemon writes");

// How each key's value is published.
enum class value_kind { text, dims, count, word, real, lock, base, glyph };

value_kind kind_of(std::size_t line);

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

// Parses complete file contents into out; false with a one-line reason in
// error (naming the line and key) when anything is off. Never throws
// beyond std::bad_alloc, which a bounded input does not provoke.
bool parse_state(std::string_view data, lattice_state& out, std::string& error);

}  // namespace korvat::ctl
