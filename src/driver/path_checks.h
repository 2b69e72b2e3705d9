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

#include "base/held_directory.h"
#include "driver/command_line.h"
#include "publish/published_paths.h"

namespace korvat {

// Empty when the paths are apart; else one line (without the "[korvat] "
// prefix and newline) that says which option collides with what. The
// added files are taken with the symlinks of their last component followed,
// as their writes follow them; so is the bit word, which is opened.
std::string find_path_collision(const run_config& cfg, const published_paths& fixed);

// The same judgement for one added file (option, as given) whose directory
// is held open (base/held_directory.h) and which is name there: by the
// identity of the held directory, so that a directory swapped between a
// check by path and the open cannot slip through, and so that a directory
// that appears only after the start is judged as the start would have.
std::string find_held_collision(const run_config& cfg, const published_paths& fixed,
                                const char* option, const std::string& given,
                                const held_directory& dir, const std::string& name);

// Empty when --checkpoint and --metrics each lead (through symlinks) to a
// regular file or to nothing yet; else one line that names the option and
// what its path leads to. A path whose last component only a directory can
// have ("x/", "x/.", "x/.."), as given or where its symlinks lead, is
// refused too: no file can ever be written there.
std::string find_non_regular_file(const run_config& cfg);

}  // namespace korvat
