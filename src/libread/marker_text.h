// Parses the cycle marker that the daemon keeps beside its state file (its
// lines are in publish/protocol.h): seven lines, or eight from a daemon that
// writes PID=. Its text, not its fields, is what tells two reads apart: a
// daemon started anew may publish the same cycle count and ticks again,
// under a new RUN.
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
