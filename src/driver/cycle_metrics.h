// What the daemon measures for --metrics: how long the phases of the last
// run cycle took, in how many cycles each target failed to publish, and
// how the checkpoint's saves went. Counters count from 0 in each process,
// whatever a checkpoint restores. Without --metrics nothing is measured:
// no clock is read and no file is written, so the cycle costs what it did.
#pragma once

#include <cstdint>
#include <string>

#include "base/held_directory.h"
#include "checkpoint/failure_kinds.h"

namespace korvat {

struct daemon_state;

struct cycle_metrics {
  bool enabled = false;  // --metrics names a file
  std::string target;    // that file with the symlinks of its last component followed
  std::string dir_path;  // target's directory and last component
  std::string name;
  held_directory dir;    // that directory, held from when it was first found apart from our files
  bool refused = false;  // it was not: the file is never written in this process
  double start_time = 0.0;          // seconds since the epoch
  std::uint64_t first_step = 0;     // the lattice's step and cycle count when this
  std::uint64_t first_writes = 0;   // process took it over (0, or a checkpoint's)
  double wave_steps_seconds = 0.0;  // the last cycle's phases
  double readout_seconds = 0.0;
  double publication_seconds = 0.0;
  std::uint64_t failed_slots = 0;  // cycles in which the target failed
  std::uint64_t failed_state = 0;
  std::uint64_t failed_bits = 0;
  std::uint64_t failed_marker = 0;
  failure_kinds reported;  // failures of the metrics file already logged
};

// Seconds on the monotonic clock when measuring; 0 without reading the
// clock otherwise.
double metrics_clock(const cycle_metrics& m);

// Turns measuring on when the command line named a metrics file, notes the
// start time, and clears temporaries a crashed run left beside the file. A
// symlinked file stays a link: the file it leads to is replaced.
void start_metrics(daemon_state& d);

// The lattice this process runs from here on: its counters count from the
// step and cycle count it has now.
void note_lattice_origin(daemon_state& d);

// Which targets a cycle published.
struct published_targets {
  bool slots, state, bits, marker;
};

// Counts the cycle's failed publications and keeps the durations of its
// readout (from readout_start to publication_start) and publication (from
// publication_start to now).
void record_publication(cycle_metrics& m, double readout_start, double publication_start,
                        published_targets ok);

// Writes the metrics file, when measuring: after every cycle and once more
// after the save at a stop. Its first failure of each kind is logged with
// the path and the reason, and one line says when it works again.
//
// The file is written through its directory held open, never through its
// path: a directory that is not there at start is held when it appears,
// if it is apart from the daemon's own files (else never written to);
// one held whose path then leads elsewhere (renamed, replaced by a link,
// mounted over) is not written until the path leads back to it.
void publish_metrics(daemon_state& d);

}  // namespace korvat
