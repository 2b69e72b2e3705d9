// Reading a checkpoint file into memory, and setting a rejected one aside.
// Nothing here looks at the content; the decoder judges it.
#pragma once

#include <cstddef>
#include <string>

#include "checkpoint/paths.h"

namespace korvat {

struct read_outcome {
  enum kind { read, missing, unreadable } what;
  std::size_t len;  // bytes read, at most the capacity
  int err;          // errno of an unreadable file
};

// Reads up to cap bytes of the regular file at path into buf. A file
// longer than cap yields cap bytes: pass one more than the largest valid
// length to tell an oversized file from a valid one. Anything other than a
// regular file is unreadable (EINVAL); a FIFO never blocks the caller.
read_outcome read_checkpoint_file(const char* path, unsigned char* buf, std::size_t cap);

// The same for the checkpoint's target, read in the directory p holds, so
// that what is judged is what saves and set-asides act on; without one,
// missing or unreadable by p.held_err.
read_outcome read_checkpoint_file(const checkpoint_paths& p, unsigned char* buf, std::size_t cap);

struct aside_outcome {
  int move_err = 0;  // errno of the move that failed; 0 when the file was moved
  int sync_err = 0;  // once moved: errno of the directory's fsync, 0 when it holds
};

// Moves the checkpoint's target to a name of its own beside it,
// "TARGET.rejected.<UTC time>" (with "-2", "-3", ... when that is taken),
// never replacing any file; that name in set_aside_as. Then syncs the
// directory: until that holds, a power loss may undo the move while
// keeping a later save over the target, and so lose the file set aside.
aside_outcome set_checkpoint_aside(const checkpoint_paths& p, std::string& set_aside_as);

}  // namespace korvat
