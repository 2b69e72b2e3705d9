// Everything the driver owns for the life of the process.
#pragma once

#include <cstdint>

#include "driver/checkpoint_session.h"
#include "driver/command_line.h"
#include "driver/cycle_metrics.h"
#include "driver/publication.h"
#include "driver/single_instance.h"
#include "lattice/fields.h"
#include "lattice/shells.h"
#include "lattice/wave_step.h"
#include "publish/cycle_marker.h"
#include "publish/published_paths.h"
#include "readout/kuramoto.h"
#include "readout/slot_vector.h"

namespace korvat {

struct daemon_state {
  run_config config;
  lattice_fields fields;
  geometry_shells shells;
  train_snapshots border;
  kuramoto_state kuramoto;
  std::uint64_t step = 0;    // wave steps since start, settle phase included
  std::uint64_t writes = 0;  // run cycles that reached their output
  std::uint32_t tick = 0;    // advances by one per run cycle, wrapping
  slot_vector dslot_amps{};
  std::uint32_t d_bits = 0;
  published_paths paths;          // fixed in the daemon; a directory of their own in tests
  instance_guard instance;        // the lock that keeps a second daemon out
  cycle_marker marker;            // the cycle marker, with each target's history
  failure_kinds marker_reported;  // the marker's failures already logged
  marker_directory marker_dir;    // where the last cycle's marker went
  checkpoint_session checkpoint;  // idle without --checkpoint
  cycle_metrics metrics;          // measured only with --metrics
};

}  // namespace korvat
