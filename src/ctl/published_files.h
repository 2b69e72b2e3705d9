// One look at what the daemon publishes: the state file, how long ago it
// was last replaced, and slot files 1..32 (the 32 normalised slot
// amplitudes), taken between two looks at the cycle marker so that they
// come from one and the same cycle (doc/reading.md). Only reads; every
// file is read whole, bounded in size, and checked before anything is shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ctl/state_reader.h"
#include "publish/protocol.h"

namespace korvat::ctl {

// The slot files shown: those of the 32 normalised slot amplitudes.
inline constexpr int SHOWN_SLOTS = AMPLITUDE_SLOT_FILES;

struct published_view {
  lattice_state state;
  std::array<double, SHOWN_SLOTS> slots{};
  std::array<std::string, SHOWN_SLOTS> slot_text;  // as published, without the newline
  double mtime = 0.0;        // the state file's modification time, seconds since the epoch
  double age_seconds = 0.0;  // now minus mtime, never negative
  // The last cycle that published all slot files (none: not since the
  // daemon started), and whether that is the state file's cycle. When it
  // is not (a slots directory that stopped taking files, or a batch that
  // failed part way), the files are older than the state file or a mix of
  // cycles, and must not be shown as the state file's.
  std::optional<std::uint32_t> slots_tick;
  bool slots_current = true;
};

// How long a reader keeps trying while the daemon publishes (a cycle
// writes its files in milliseconds, so this is only reached when it stopped
// in the middle of one, or hangs there).
inline constexpr double PUBLISHING_PATIENCE_SECONDS = 2.0;

// Reads the state file at state_path and slot files 1..32 in slots_dir,
// all of one cycle: a look that a publication overlapped is taken again,
// and so is one that found the cycle marker saying "publishing", empty or
// cut short. False with a one-line reason in error (naming the file) when a
// file is missing, unreadable or malformed, or the marker still said
// nothing usable after patience_seconds; for a marker that says
// "publishing", the reason tells for how long and whether the daemon named
// in it runs.
bool read_published(const std::string& state_path, const std::string& slots_dir,
                    published_view& out, std::string& error,
                    double patience_seconds = PUBLISHING_PATIENCE_SECONDS);

// Just the state file and its age, for readers that need no slots.
bool read_state_file(const std::string& path, lattice_state& out, double& mtime,
                     std::string& error);

// The current time as seconds since the epoch.
double now_seconds();

}  // namespace korvat::ctl
