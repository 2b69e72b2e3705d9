// Reads the cycle marker the daemon keeps beside its state file, named
// CYCLE_MARKER_NAME (its lines are in publish/protocol.h): whether a cycle
// is being published, the tick of the last cycle that published all slot
// files and the state file, and the daemon's PID (absent from the marker
// of a daemon older than that line). A reader that finds the same
// "published" marker before and after its reads has files that no cycle
// touched meanwhile (doc/reading.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "publish/protocol.h"

namespace korvat::ctl {

// Largest marker accepted; the daemon's is under 128 bytes.
inline constexpr std::size_t CYCLE_MARKER_LIMIT = 512;
static_assert(CYCLE_MARKER_LIMIT >= CYCLE_MARKER_MAX, "any marker the daemon writes");

struct cycle_marker_view {
  bool published = false;                   // false while a cycle's files are being written
  std::uint32_t tick = 0;                   // the latest cycle's tick
  std::optional<std::uint32_t> slots_tick;  // none before this daemon first published them
  std::optional<std::uint32_t> state_tick;
  std::optional<long> pid;  // none from a daemon that does not write PID=
};

// The marker's path: the state file's directory and CYCLE_MARKER_NAME.
std::string cycle_marker_path(const std::string& state_path);

// Parses complete marker contents, seven lines or eight with PID=; false
// with a reason naming the line.
bool parse_cycle_marker(std::string_view data, cycle_marker_view& out, std::string& error);

// Whether files read between two reads of the marker, whose texts are
// before and after, are all of the cycle that before tells of: only when it
// says "published" and after is the same text byte for byte. The text, not
// the fields: a daemon started anew may publish the same cycle count and
// ticks again, under a new RUN.
bool one_cycle_between(std::string_view before, std::string_view after);

}  // namespace korvat::ctl
