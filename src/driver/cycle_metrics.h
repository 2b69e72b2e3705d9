// What the daemon measures for --metrics: how long the phases of the last
// run cycle took and in how many cycles each target failed to publish.
// Without --metrics nothing is measured: no clock is read and no file is
// written, so the cycle costs what it did.
#pragma once

#include <cstdint>

namespace korvat {

struct daemon_state;

struct cycle_metrics {
  bool enabled = false;             // --metrics names a file
  double wave_steps_seconds = 0.0;  // the last cycle's phases
  double readout_seconds = 0.0;
  double publication_seconds = 0.0;
  std::uint64_t failed_slots = 0;  // cycles in which the target failed
  std::uint64_t failed_state = 0;
  std::uint64_t failed_bits = 0;
};

// Seconds on the monotonic clock when measuring; 0 without reading the
// clock otherwise.
double metrics_clock(const cycle_metrics& m);

// Turns measuring on when the command line named a metrics file, and
// clears temporaries a crashed run left beside it.
void start_metrics(daemon_state& d);

// Counts the cycle's failed publications and keeps the durations of its
// readout (from readout_start to publication_start) and publication (from
// publication_start to now).
void record_publication(cycle_metrics& m, double readout_start, double publication_start,
                        bool slots_ok, bool state_ok, bool bits_ok);

// Writes the metrics file of the cycle just counted, when measuring.
void publish_metrics(const daemon_state& d);

}  // namespace korvat
