// The daemon's metrics as a Prometheus text-exposition file, for the node
// exporter's textfile collector: counters of run cycles, wave steps and
// failed publications by target, the durations of the last cycle's phases,
// and the cycle's tick, Kuramoto state, lock state, D-bits word and bases,
// with a build-info series. Names follow Prometheus's conventions (a
// "korvat_" prefix, "_total" counters, base units such as "_seconds"); no
// sample carries a timestamp, which the textfile collector refuses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checkpoint/save_file.h"
#include "publish/publish_file.h"

namespace korvat {

// How the checkpoint's saves went in this process.
struct checkpoint_figures {
  bool enabled = false;                               // --checkpoint names a file
  std::uint64_t saves = 0;                            // saves that put a new checkpoint in place
  std::uint64_t failures[SAVE_FAILURE_REASONS] = {};  // by the step that failed
  double last_save_time = 0.0;  // seconds since the epoch; 0 before the first save
};

// What one run cycle reports, after its publication.
struct metrics_snapshot {
  std::uint64_t cycles;       // run cycles this process published, this one included
  std::uint64_t wave_steps;   // wave steps this process made, settle phase included
  double wave_steps_seconds;  // the last cycle's phases
  double readout_seconds;
  double publication_seconds;
  std::uint64_t failed_slots;  // cycles in which a target was not (wholly) published
  std::uint64_t failed_state;
  std::uint64_t failed_bits;
  std::uint64_t failed_marker;  // cycles in which the cycle marker was not written
  std::uint32_t tick;           // the cycle's tick, before its advance
  double kur_R;
  double kur_Psi;
  std::int32_t lock_state;
  std::uint32_t d_bits;
  const std::int32_t* kur_bases;  // 4 entries, 0..3
  const char* version;
  const char* maths;                // the sine and cosine backend
  const char* cpu_level;            // the processor level the kernels run at, "x86-64-v4" say
  std::uint64_t lattice_steps = 0;  // the lattice's own step count, carried by a checkpoint
  double start_time = 0.0;          // the process's start, seconds since the epoch
  checkpoint_figures checkpoint;
};

// Room for the whole file; the formatter never cuts a line.
inline constexpr std::size_t METRICS_FILE_MAX = 8192;

// Formats the file into buf; returns its length.
std::size_t format_metrics(const metrics_snapshot& m, char* buf, std::size_t size);

// Formats and publishes the file at path.
publish_outcome write_metrics_file(const metrics_snapshot& m, const char* path);

// Formats and publishes the file name in a directory held open.
publish_outcome write_metrics_file_at(const metrics_snapshot& m, int dir_fd, const char* name);

}  // namespace korvat
