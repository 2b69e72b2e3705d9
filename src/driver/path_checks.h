// The files the daemon adds to the design's (--checkpoint, --metrics) must
// never land on a file it already writes: the state file, the cycle
// marker, the instance lock, the bit word, a file in the slots directory,
// or each other; and they must never replace what is not a regular file (a
// device such as /dev/null, a FIFO, a socket, a directory). Checked once
// at start, before anything is written.
//
// Two paths name the same file when the kernel resolves them to the same
// directory entry: the same parent directory (device and inode, reached as
// the kernel reaches it, through symlinks, "..", bind mounts) and the same
// last name. Text comparisons miss "link/.." and bind mounts.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "publish/published_paths.h"

namespace korvat {

// Empty when the paths are apart; else one line (without the "[korvat] "
// prefix and newline) that says which option collides with what. The
// added files are taken with the symlinks of their last component followed,
// as their writes follow them; so is the bit word, which is opened.
std::string find_path_collision(const run_config& cfg, const published_paths& fixed);

// Empty when --checkpoint and --metrics each lead (through symlinks) to a
// regular file or to nothing yet; else one line that names the option and
// what its path leads to.
std::string find_non_regular_file(const run_config& cfg);

}  // namespace korvat
