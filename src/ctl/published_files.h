// One look at what the daemon publishes, as korvatctl status and watch
// show it: the state file, how long ago it was last replaced, slot files
// 1..32 (the 32 normalised slot amplitudes) and the cycle marker, all of
// one cycle, read through the readers' library (korvat/read.h), which
// follows doc/reading.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ctl/state_reader.h"
#include "korvat/read.h"
#include "publish/protocol.h"

namespace korvat::ctl {

// The slot files shown: those of the 32 normalised slot amplitudes.
inline constexpr int SHOWN_SLOTS = AMPLITUDE_SLOT_FILES;
static_assert(SHOWN_SLOTS == KORVAT_AMPLITUDES);

struct published_view {
  korvat_marker marker{};  // the cycle marker the files were read under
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

// A cycle the library read, as korvatctl shows it.
void take_cycle(const korvat_cycle& c, published_view& out);

// Reads the state file at state_path and slot files 1..32 in slots_dir,
// all of one cycle (korvat_read). False with a one-line reason in error
// (naming the file) and the library's result in *status when a file is
// missing, unreadable or malformed, or the marker still said nothing
// usable after patience_seconds; true (status KORVAT_OK or
// KORVAT_SLOTS_STALE) when the files were read.
bool read_published(const std::string& state_path, const std::string& slots_dir,
                    published_view& out, std::string& error,
                    double patience_seconds = PUBLISHING_PATIENCE_SECONDS, int* status = nullptr);

// The current time as seconds since the epoch.
double now_seconds();

}  // namespace korvat::ctl
