// What the driver keeps for checkpoints between start-up and shutdown:
// idle (nothing allocated) unless --checkpoint names a file.
#pragma once

#include <cstdint>
#include <string>

#include "base/owned_array.h"
#include "checkpoint/failure_kinds.h"
#include "checkpoint/paths.h"
#include "checkpoint/save_file.h"

namespace korvat {

struct checkpoint_session {
  checkpoint_paths paths;
  owned_array<unsigned char> image;  // one checkpoint's bytes (and one more), from start-up on
  failure_kinds reported;            // failed saves already logged since the last good one
  bool unsaved = false;              // a cycle has run since the last good save
  bool on_disk = false;              // the target holds a checkpoint of this run
  bool kept = false;  // the file found at start was neither resumed nor set aside: never replaced
  bool aside_unsynced = false;  // set aside, but its directory not synced: no save this run
  std::string refusal;          // why the directory found at start is not used (it is where the
                                // daemon's own files are): never read, set aside or saved to
  std::uint64_t saves = 0;      // saves that put a checkpoint in place
  std::uint64_t failures[SAVE_FAILURE_REASONS] = {};  // failed saves by save_failure_reason
  double last_save_time = 0.0;                        // seconds since the epoch
};

}  // namespace korvat
