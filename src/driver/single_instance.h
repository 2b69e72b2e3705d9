// One daemon per machine: the state file's path is fixed, so two daemons
// would publish into the same files. The daemon holds an exclusive flock on
// a lock file in the state file's directory for its whole life; the kernel
// drops it with the process, so a crash never leaves a stale lock behind.
//
// The lock file is the daemon's own (mode 0600), so no other user can open
// it, let alone hold a lock on it that keeps the daemon from starting.
// Because the lock lives on an inode while the writes go by path, the
// holder checks before every publication that the path still leads to its
// inode: a directory removed or replaced under it is taken back under a new
// lock, unless another daemon took it first.
#pragma once

#include <string>

#include "publish/protocol.h"

namespace korvat {

enum class instance_lock { held, busy, unavailable };

// The lock this process holds, if any.
struct instance_guard {
  int fd = -1;  // open, close-on-exec, until the process ends
  unsigned long long dev = 0, ino = 0;
  std::string path;  // dir/LOCK_FILE_NAME, formed once: the check runs every cycle
};

// Takes the lock on dir/LOCK_FILE_NAME (without waiting), making the file
// if needed; a file there that is not ours alone (another owner, a mode
// that lets others open it, not a regular file) is replaced first. held:
// the path leads to the locked file. busy: another process holds it.
// unavailable: the file cannot be made or opened (dir could not be made,
// say); the daemon then runs unguarded, as no state file can be written
// there either.
instance_lock lock_instance(const char* dir, instance_guard& guard);

enum class instance_check { ours, retaken, lost, unavailable };

// Whether dir/LOCK_FILE_NAME still leads to the file guard locked. When it
// does not (removed or replaced), makes dir again and takes a new lock:
// retaken; lost when another process holds that one; unavailable when
// none can be taken (guard then keeps the old lock) or none was ever held.
instance_check check_instance(const char* dir, instance_guard& guard);

}  // namespace korvat
