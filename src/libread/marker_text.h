// Parses the cycle marker that the daemon keeps beside its state file (its
// lines are in publish/protocol.h): seven lines, or eight from a daemon that
// writes PID=. Within one read its text tells whether a cycle wrote in
// between (the two looks must be the same bytes); between calls, RUN and
// CYCLE tell one cycle from the next, whatever else the text says.
#pragma once

#include <cstddef>
#include <string_view>

#include "korvat/read.h"
#include "libread/message.h"
#include "publish/protocol.h"

namespace korvat::read {

// Largest marker accepted; the daemon's is under 128 bytes.
inline constexpr std::size_t MARKER_LIMIT = 512;
static_assert(MARKER_LIMIT >= CYCLE_MARKER_MAX, "any marker the daemon writes");

// Complete marker contents into out, published telling the phase; false
// with a reason naming the line.
bool parse_marker(std::string_view data, korvat_marker& out, bool& published, message& why);

}  // namespace korvat::read
