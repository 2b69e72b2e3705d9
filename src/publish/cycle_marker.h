// The cycle marker (CYCLE_MARKER_PATH): a small file beside the state
// file that lets a reader take the slot files and the state file of one and
// the same cycle. It is replaced (atomically, like the state file) before a
// cycle writes its first slot file, saying the cycle is being published,
// and again after the cycle's bit word, saying it is published and, for
// each target, the tick of the last cycle that published all of it. A
// reader that finds the same "published" marker before and after reading
// has files no cycle touched meanwhile (doc/reading.md). It also names the
// daemon's process, so a reader can tell a daemon that stopped in the middle
// of a cycle from one that is still at it. No published byte of the other
// files depends on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/protocol.h"
#include "publish/publish_file.h"

namespace korvat {

// One target (slot files, state file, bit word) as the marker tells of it.
struct target_history {
  bool published_once = false;  // by this daemon process
  std::uint32_t tick = 0;       // the last cycle that published all of it
  int err = 0;                  // why the latest cycle did not; 0 when it did
  bool held_back = false;       // the latest cycle did not try: the marker could not guard it
};

struct cycle_marker {
  std::uint64_t run = 0;    // this daemon's start, ns since the epoch: new with every start
  long pid = 0;             // this daemon's process id
  std::uint64_t cycle = 0;  // run cycles this process has begun to publish
  bool published = false;   // false while the cycle's files are being written
  std::uint32_t tick = 0;   // the cycle's tick
  target_history slots, state, bits;
  target_history file;  // the marker itself: tick of the last "published" marker put in place
};

// The eight lines of MARKER_KEYS (publish/protocol.h), the targets' ticks
// NO_TICK before this process first published them; returns their length.
std::size_t format_cycle_marker(const cycle_marker& m, char* buf, std::size_t size);

publish_outcome write_cycle_marker(const cycle_marker& m, const char* path = CYCLE_MARKER_PATH);

// The same as name (one component) in a directory held open.
publish_outcome write_cycle_marker_at(const cycle_marker& m, int dir_fd, const char* name);

}  // namespace korvat
