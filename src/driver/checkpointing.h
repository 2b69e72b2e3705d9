// Checkpoints in the lifecycle: the image buffer at start-up, a resume in
// place of seeding and settling, saves between cycles and at a stop, and
// the log lines of all three. Every call does nothing without --checkpoint.
#pragma once

#include "driver/daemon_state.h"

namespace korvat {

// Allocates the image buffer, opens the checkpoint's directory and holds it
// for the run (one found to be where the daemon's own files are is never
// used), and removes the temporaries of saves that were killed; false only
// when the buffer cannot be allocated.
bool prepare_checkpoint(daemon_state& d);

// Restores the lattice, the Kuramoto/lock state and the counters from a
// valid checkpoint of this genome word and ω₀, and logs where the run
// resumes; true then. Otherwise logs why not (setting a file that is not a
// checkpoint of this run aside under a name of its own,
// FILE.rejected.<UTC time>), changes nothing, and returns false.
bool resume_from_checkpoint(daemon_state& d);

// After every run cycle: saves when the cycle count is a multiple of
// --checkpoint-every and no stop is pending (the stop saves instead).
void checkpoint_after_cycle(daemon_state& d);

// At a stop, before the closing line: saves when a cycle has run since the
// last save, and logs how that went, whatever went before; true when it
// tried.
bool checkpoint_at_stop(daemon_state& d);

}  // namespace korvat
