// How the daemon replaces the files it publishes. Readers poll these files
// while the daemon rewrites them, so a file is never rewritten in place: its
// complete bytes go to a temporary in the same directory, which is renamed
// over the target. A reader sees the previous complete file or the new one.
//
// Temporaries are named ".korvat-tmp.<pid>.<tag>": unique to this process,
// hidden, and never a number, so no reader iterating slot numbers can take
// one for a slot file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvat {

// One published file: its name inside the directory and the index of its
// content in the batch's content table.
struct publish_item {
  const char* name;
  std::uint32_t content;
};

struct publish_content {
  const char* bytes;
  std::size_t len;
};

// How a publication went: err is 0 when every file got its new content,
// else the errno of the first that kept its previous one.
struct publish_outcome {
  int err = 0;
  explicit operator bool() const { return err == 0; }
};

// Contents that a batch can share temporaries for; the bookkeeping lives on
// the stack, so a batch allocates nothing.
inline constexpr std::size_t MAX_SHARED_CONTENTS = 64;

// Replaces every item's file in dir, in item order. Items that share one of
// the first MAX_SHARED_CONTENTS contents share one written temporary: it is
// hard-linked to each of them and renamed over the last, so equal files cost
// no extra write (items of later contents get a temporary each). A file
// that cannot be replaced keeps its previous complete content, and no
// temporary is left behind. Where the directory refuses new files or
// refuses to replace a target (EACCES/EPERM) but the target is writable,
// that target is rewritten in place instead: only an existing regular file
// of that directory with no other name, never a symlink (ELOOP), anything
// else (EINVAL) or a file linked elsewhere too (EMLINK), and never made
// anew. Nothing is logged; the outcome says whether every item got its
// new content (in place counts) and why not, for callers that keep count
// of failures or report them.
publish_outcome publish_batch(const char* dir, const publish_content* contents,
                              std::size_t n_contents, const publish_item* items,
                              std::size_t n_items);

// The same into a directory the caller holds open (base/held_directory.h):
// a path re-pointed since it was opened cannot redirect the files.
publish_outcome publish_batch_at(int dir_fd, const publish_content* contents,
                                 std::size_t n_contents, const publish_item* items,
                                 std::size_t n_items);

// The same batch in two steps, so that readers see its files change within
// as short a window as possible. prepare_batch_at puts each item's new
// content under a temporary of its own (".korvat-tmp.<pid>.p<item>"), the
// items of one of the first MAX_SHARED_CONTENTS contents as hard links to
// one written temporary, and changes no target; ready[i] says whether item
// i got one. commit_batch_at then renames each ready temporary over its
// target, in item order, and gives every other item the way publish_batch_at
// takes (a temporary of its own, the in-place fallback): the targets end as
// publish_batch_at leaves them and the outcome is the same. What commit
// does not take, discard_batch_at removes (a batch held back). Both work
// on the directory that prepare was given, still held open.
void prepare_batch_at(int dir_fd, const publish_content* contents, std::size_t n_contents,
                      const publish_item* items, std::size_t n_items, bool* ready);
publish_outcome commit_batch_at(int dir_fd, const publish_content* contents,
                                const publish_item* items, std::size_t n_items, const bool* ready);
void discard_batch_at(int dir_fd, std::size_t n_items, const bool* ready);

// One file: the path's directory and last component, bytes as given.
publish_outcome publish_file(const char* path, const char* bytes, std::size_t len);

// One file, name (a single component) in a directory held open.
publish_outcome publish_file_at(int dir_fd, const char* name, const char* bytes, std::size_t len);

// Removes temporaries of our pattern that a crashed earlier run left in
// dir: those of processes no longer alive, and any of this process's pid.
void remove_stale_temporaries(const char* dir);

}  // namespace korvat
