// What the driver keeps for checkpoints between start-up and shutdown:
// idle (nothing allocated) unless --checkpoint names a file.
#pragma once

#include "checkpoint/failure_kinds.h"
#include "checkpoint/paths.h"
#include "lattice/owned_array.h"

namespace korvat {

struct checkpoint_session {
  checkpoint_paths paths;
  owned_array<unsigned char> image;  // one checkpoint's bytes (and one more), from start-up on
  save_failure_kinds reported;       // failed saves already logged
  bool unsaved = false;              // a cycle has run since the last good save
};

}  // namespace korvat
