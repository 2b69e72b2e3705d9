// Crash-safe replacement of the checkpoint file. The image goes whole to a
// temporary in the checkpoint's own directory, is synced to the disk and
// read back and compared, and only then renamed over the previous
// checkpoint; the directory is synced last so that the rename itself
// survives a power loss. A crash or a failure at any point before the
// rename leaves the previous checkpoint as it was, and a failed save
// removes its temporary. Everything goes through the directory held since
// the start, and only while the directory's path still leads to it.
#pragma once

#include <cstddef>

#include "checkpoint/paths.h"

namespace korvat {

// The step of a save that failed; none for a save that succeeded. refused:
// not tried, as the file at the path is not one this run may replace.
// dir_replaced: not tried, as the directory's path no longer leads to the
// directory held since the start (it counts as refused in the metrics).
enum class save_stage {
  none,
  create,
  write,
  sync,
  verify,
  rename,
  sync_dir,
  refused,
  dir_replaced
};

// The steps of a save that can fail, as the metrics' reason label names
// them: entry save_failure_reason(s) for the stage s.
inline constexpr std::size_t SAVE_FAILURE_REASONS = 7;
inline constexpr const char* SAVE_FAILURE_REASON_NAMES[SAVE_FAILURE_REASONS] = {
    "create", "write", "sync", "verify", "rename", "sync_dir", "refused"};

constexpr std::size_t save_failure_reason(save_stage s) {
  return s == save_stage::dir_replaced ? SAVE_FAILURE_REASONS - 1 : static_cast<std::size_t>(s) - 1;
}

static_assert(save_failure_reason(save_stage::create) == 0);
static_assert(save_failure_reason(save_stage::refused) == SAVE_FAILURE_REASONS - 1);

struct save_outcome {
  save_stage failed = save_stage::none;
  int err = 0;  // errno of the failed call; 0 for a read-back that differs;
                // for dir_replaced, ESTALE when the path leads to another directory
};

// Writes image[0, len) to p.target through p.temporary, both in the
// directory p holds. Allocates nothing. Never fails with refused; the
// caller decides that. Without a held directory it fails at create with
// p.held_err.
// A failure at sync_dir comes after the rename: the new checkpoint is in
// place but may not survive a power loss.
save_outcome save_checkpoint_file(const checkpoint_paths& p, const unsigned char* image,
                                  std::size_t len);

// What the failed step was doing, for a log line: "create", "write", ...
const char* save_stage_name(save_stage s);

}  // namespace korvat
