// The files the daemon adds to the design's (--checkpoint, --metrics) must
// never land on a file it already writes: the state file, the cycle
// marker, the bit word, a file in the slots directory, or each other.
// Checked once at start, before anything is written; symlinks are followed
// as the writes would follow them, so a link to the state file collides too.
#pragma once

#include <string>

#include "driver/command_line.h"

namespace korvat {

// The fixed paths the daemon publishes to besides the slots directory.
struct published_paths {
  const char* state_file;
  const char* cycle_marker;
  const char* bit_word;
};

// Empty when the paths are apart; else one line (without the "[korvat] "
// prefix and newline) that says which option collides with what.
std::string find_path_collision(const run_config& cfg, const published_paths& fixed);

// path made absolute, with ".", ".." and repeated slashes resolved, the
// symlinks of its last component followed and those of its directory
// resolved where the directory exists; for comparing paths.
std::string canonical_path(const std::string& path);

}  // namespace korvat
