// Checks the daemon's state file and types its values: its 39 lines must
// carry the keys in order, each value in the form its key is published in
// (text, dims, count, word, fixed-point real, lock state, base letter,
// glyph name), no value not a number, and an active-mode count equal to the
// set bits of the D-bits word. Anything else is refused with a reason that
// names the line. Takes each line's key and kind from the rows of
// publish/protocol.h, which the daemon's writer formats from; the check of
// each kind is this reader's own.
#pragma once

#include <cstddef>

#include "korvat/read.h"
#include "libread/message.h"
#include "publish/protocol.h"

namespace korvat::read {

static_assert(KORVAT_STATE_LINES == STATE_LINES);
// The published kinds are the library's, number for number.
static_assert(KORVAT_TEXT == static_cast<int>(state_kind::text) &&
              KORVAT_DIMS == static_cast<int>(state_kind::dims) &&
              KORVAT_COUNT == static_cast<int>(state_kind::count) &&
              KORVAT_WORD == static_cast<int>(state_kind::word) &&
              KORVAT_REAL == static_cast<int>(state_kind::real) &&
              KORVAT_LOCK == static_cast<int>(state_kind::lock) &&
              KORVAT_BASE == static_cast<int>(state_kind::base) &&
              KORVAT_GLYPH == static_cast<int>(state_kind::glyph));
static_assert(KORVAT_STATE_TEXT_MAX >= STATE_FILE_MAX, "any state file the daemon writes");

// How line (< STATE_LINES) is published: its row's kind.
korvat_value_kind kind_of(std::size_t line);

// Parses the first size bytes of s.text (size < KORVAT_STATE_TEXT_MAX), in
// place: each line's newline becomes a NUL and value_at points at its value.
// False with a reason naming the line and key.
bool parse_state_text(korvat_state& s, std::size_t size, message& why);

}  // namespace korvat::read
