// A run cycle's publication: the slot files, the state file and the bit
// word, in that order, between the two writes of the cycle marker; and what
// the service manager's status says while one of them fails (the design's
// files fail without a log line, so the status is where an operator sees it).
//
// The marker is what lets readers take the files of one cycle, so the
// files it guards (slot files and state file) are written only while it
// cannot mislead: once this cycle's "publishing" marker is in place, or
// when there is no marker at all. When the marker cannot be written and an
// older one still stands (a full or read-only /run), a reader would take
// new slot files for that older cycle's: the cycle holds them back, and the
// bit word, which no reader takes through the marker, is written as usual.
#pragma once

#include <cstddef>

#include "publish/publish_file.h"

namespace korvat {

struct daemon_state;

// The directory the last cycle's marker went to, held open. When a cycle's
// marker goes to another one (the state directory re-pointed, removed or
// replaced), this one is given that cycle's "publishing" marker before any
// slot file changes, so that only the directory now published into can
// hold a "published" marker: a reader who still reaches the old one never
// takes the new slot files for an older cycle's.
struct marker_directory {
  int fd = -1;
  unsigned long long dev = 0, ino = 0;
  int reported = 0;  // the errno last logged for one that could not be marked
  marker_directory() = default;
  marker_directory(const marker_directory&) = delete;
  marker_directory& operator=(const marker_directory&) = delete;
  ~marker_directory();
};

struct cycle_publication {
  publish_outcome slots, state, bits, marker;  // marker: the first of its two writes that failed
  bool held_back = false;                      // slots and state not tried (they count as failed)
};

// Publishes the cycle of d (its tick before the advance) to d.paths and
// d.config.slots_dir (the marker and the state file both through the
// directory d.instance holds, the one whose lock was just confirmed),
// keeps each target's history in d.marker, logs the marker's failures
// (once per kind, and once when it works again) and updates the service
// status at once when a target starts or stops failing.
cycle_publication publish_cycle(daemon_state& d);

// "step N, bits 0x%08X, lock NAME", then for each target whose latest
// cycle failed "; slots: not written since tick 0x%08X (EROFS)" ("since
// start" when this process never published it); a marker that cannot be
// written adds ", slots and state held back" when it kept them back.
// Returns the length.
std::size_t format_service_status(const daemon_state& d, char* buf, std::size_t size);

// Sends that text as the service's STATUS=.
void report_service_status(const daemon_state& d);

}  // namespace korvat
