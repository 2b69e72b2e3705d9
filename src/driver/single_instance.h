// One daemon per machine: the state file's path is fixed, so two daemons
// would publish into the same files. The daemon holds an exclusive flock on
// a lock file in the state file's directory and publishes only while it
// does; the kernel drops the lock with the process, so a crash never leaves
// a stale lock behind.
//
// The lock file is the daemon's own (mode 0600), so no other user can open
// it, let alone hold a lock on it that keeps the daemon from starting. A
// file in its place that is not ours alone (another owner, a mode that lets
// others open it, a link) may still be another daemon's lock: it is tried
// first, and replaced only when no process holds it exclusively (a
// reader's shared lock keeps nobody out). Because the lock lives on an
// inode while readers go by path, the holder checks before every
// publication that the path still leads to its inode: a directory removed
// or replaced under it is taken back under a new lock, unless another
// daemon took it first. A lock found busy is compared with the one this
// process holds: with a directory that is a link re-pointed between two
// others, the path may lead back to our own lock through another name.
#pragma once

#include <string>

#include "publish/protocol.h"

namespace korvat {

enum class instance_lock {
  ours,         // the path leads to the lock this process already holds
  taken,        // this process now holds the lock the path leads to, a new one
  busy,         // another process holds the lock the path leads to
  refused,      // a lock file is there that this process cannot open: another daemon may hold it
  unavailable,  // no lock can be made there (no directory, a directory in the file's place...)
};

struct instance_result {
  instance_lock lock;
  int err = 0;  // refused, unavailable: why (an errno)
};

// The lock this process holds, if any.
struct instance_guard {
  int fd = -1;  // open, close-on-exec, until the process ends or a new lock replaces it
  // The directory the lock was last found in, opened by the latest check:
  // the cycle's marker and state file are written through it, so a path
  // re-pointed after the check cannot split them over two directories.
  int dir_fd = -1;
  unsigned long long dev = 0, ino = 0;
  std::string path;          // dir/LOCK_FILE_NAME, formed once: the check runs every cycle
  int reported_no_lock = 0;  // the errno last logged for holding no lock; 0 once one is held
};

// Takes the lock on dir/LOCK_FILE_NAME without waiting, making dir (its last
// component) and the file as needed. taken: guard now holds it, and the
// lock guard held before, if any, is released (only then). ours: the path
// leads to the lock guard holds. Both: guard holds the directory it was
// found in. busy, refused and unavailable leave guard as it was: the old
// lock, if any, stays held.
instance_result lock_instance(const char* dir, instance_guard& guard);

// Before each publication: ours when dir/LOCK_FILE_NAME still leads to the
// file guard holds (an open of dir and one stat; guard then holds that
// descriptor of dir), else what lock_instance finds.
instance_result check_instance(const char* dir, instance_guard& guard);

}  // namespace korvat
