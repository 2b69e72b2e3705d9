// One daemon per machine: the state file's path is fixed, so two daemons
// would publish into the same files. The daemon holds an exclusive flock on
// the state file's directory for its whole life; the kernel drops it with
// the process, so a crash never leaves a stale lock behind.
#pragma once

namespace korvat {

enum class instance_lock { held, busy, unavailable };

// Takes the lock on dir (without waiting). busy: another process holds it.
// unavailable: dir cannot be opened (it could not be made, say); the
// daemon then runs unguarded, as no state file can be written there either.
// The descriptor stays open, close-on-exec, until the process ends.
instance_lock lock_instance(const char* dir);

}  // namespace korvat
