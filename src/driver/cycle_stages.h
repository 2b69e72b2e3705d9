// The stages at which the lifecycle brings in the rest of the system:
// start-up geometry, drive map, post-settle and cycle body, with the log
// lines they own.
#pragma once

#include "driver/daemon_state.h"

namespace korvat {

// Builds the shells and prints the shell line; false when a shell could not
// be allocated (after printing the FATAL line).
bool run_geometry_stage(daemon_state& d);

// Readout and Kuramoto update on the raw amplitudes, the two post-settle
// lines, and a drive-map rebuild that reflects the new lock state.
void run_post_settle_stage(daemon_state& d);

// Readout, normalisation, Kuramoto update, slot files, state file, bit word,
// the cycle count and every tenth cycle the status line. no_lock: 0 while
// the daemon holds its lock; else why it holds none (an errno), and the
// cycle publishes nothing.
void run_cycle_body(daemon_state& d, int no_lock = 0);

// The drive map from the current tick, Kuramoto and lock state: once before
// the settle phase and after every run cycle.
void run_drive_map_stage(daemon_state& d);

}  // namespace korvat
