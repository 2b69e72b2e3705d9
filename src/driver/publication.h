// A run cycle's publication: the slot files, the state file and the bit
// word, in that order, between the two writes of the cycle marker; and what
// the service manager's status says while one of them fails (the design's
// files fail without a log line, so the status is where an operator sees it).
#pragma once

#include <cstddef>

#include "publish/publish_file.h"

namespace korvat {

struct daemon_state;

struct cycle_publication {
  publish_outcome slots, state, bits;
};

// Publishes the cycle of d (its tick before the advance), keeps each
// target's history in d.marker and updates the service status at once when
// a target starts or stops failing.
cycle_publication publish_cycle(daemon_state& d);

// "step N, bits 0x%08X, lock NAME", then for each target whose latest
// cycle failed "; slots: not written since tick 0x%08X (EROFS)" ("since
// start" when this process never published it); returns the length.
std::size_t format_service_status(const daemon_state& d, char* buf, std::size_t size);

// Sends that text as the service's STATUS=.
void report_service_status(const daemon_state& d);

}  // namespace korvat
