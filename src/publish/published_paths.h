// Where the daemon publishes besides the slots directory: fixed paths in
// the daemon, others in tests that run the publication on a directory of
// their own.
#pragma once

#include "publish/protocol.h"

namespace korvat {

struct published_paths {
  const char* state_dir = STATE_DIR_PATH;  // holds the state file, the marker and the lock
  const char* state_file = STATE_FILE_PATH;
  const char* cycle_marker = CYCLE_MARKER_PATH;
  const char* bit_word = BIT_WORD_PATH;
};

}  // namespace korvat
