/*
 * Measures run cycles and rewrites a metrics file with the results, doing neither unless a path
 * was configured. start_metrics resolves the path and tries to hold its directory, and
 * note_lattice_origin then fixes the baselines that later totals are subtracted from. Each cycle,
 * record_publication stores failures and durations in d.metrics, and publish_metrics gathers them
 * with lattice and checkpoint figures into one snapshot. start_metrics has to run first, because
 * it sets the flag that switches on the clock and the writing.
 */
#include "driver/cycle_metrics.h"

#include "base/clock.h"
#include "base/path_parts.h"
#include "checkpoint/paths.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "driver/daemon_state.h"
#include "driver/log.h"
#include "driver/path_checks.h"
#include "maths/cpu_level.h"
#include "publish/metrics_file.h"
#include "publish/publish_file.h"

#ifndef KORVAT_VERSION
// Lets a build that defines no version still compile; the snapshot then carries this word.
#define KORVAT_VERSION "unknown"
#endif

namespace korvat {

namespace {

#if defined(KORVAT_MATH_SLEEF)
constexpr const char* MATHS_BACKEND = "sleef";
#else
constexpr const char* MATHS_BACKEND = "libm";  // the C library's sine and cosine
#endif

// What kept the metrics file from being written, for logging each once.
enum metrics_failure : int {
  WRITE_FAILED,        // the write or the directory's open: errno
  DIRECTORY_REPLACED,  // the held directory's path leads elsewhere
  DIRECTORY_COLLIDES,  // the directory found is where the daemon's own files are
};

// Holds the metrics file's directory when it is apart from the daemon's
// own files, judged by the held directory itself; 0, or the open's errno.
int hold_metrics_directory(daemon_state& d) {
  cycle_metrics& m = d.metrics;
  if (const int err = m.dir.open(m.dir_path); err != 0) return err;
  // The check takes the opened directory rather than its path, so the directory judged is the one
  // later written through.
  const std::string line =
      find_held_collision(d.config, d.paths, "--metrics", d.config.metrics_path, m.dir, m.name);
  if (line.empty()) return 0;
  m.dir.close();
  // The return value is still 0 after a refusal, so a caller has to test this flag before using
  // the directory, which was closed just above.
  m.refused = true;
  log_warning("metrics file %s not written: %s", d.config.metrics_path.c_str(), line.c_str());
  return 0;
}

checkpoint_figures checkpoint_figures_of(const checkpoint_session& c) {
  checkpoint_figures f;
  // prepare_checkpoint allocates the image only when a checkpoint is configured, so a non-null
  // buffer stands for the option. A session that refuses to save still counts as enabled, and its
  // failures are shown.
  f.enabled = c.image != nullptr;
  f.saves = c.saves;
  for (std::size_t r = 0; r < SAVE_FAILURE_REASONS; ++r) f.failures[r] = c.failures[r];
  f.last_save_time = c.last_save_time;
  return f;
}

}  // namespace

double metrics_clock(const cycle_metrics& m) {
  return m.enabled ? clock_seconds(CLOCK_MONOTONIC) : 0.0;
}

void start_metrics(daemon_state& d) {
  const std::string& path = d.config.metrics_path;
  d.metrics.enabled = !path.empty();
  if (!d.metrics.enabled) return;
  d.metrics.start_time = clock_seconds(CLOCK_REALTIME);
  // Links are followed before the path is split, so the directory held is that of the file itself,
  // not that of a link to it.
  d.metrics.target = follow_symlinks(path);
  d.metrics.dir_path = directory_of(d.metrics.target);
  d.metrics.name = base_name_of(d.metrics.target);
  remove_stale_temporaries(d.metrics.dir_path.c_str());
  hold_metrics_directory(d);  // when missing, tried again at each write
}

void note_lattice_origin(daemon_state& d) {
  // run_daemon calls this after a resume but before a fresh run settles, so settle steps are
  // counted. A run resumed at 500 writes that has done 3 more cycles reports 503 - 500 = 3.
  d.metrics.first_step = d.step;
  d.metrics.first_writes = d.writes;
}

void record_publication(cycle_metrics& m, double readout_start, double publication_start,
                        published_targets ok) {
  // A negated flag adds 1 for a failed target and 0 for a published one. The counts are kept even
  // when measuring is off; only the durations below depend on it.
  m.failed_slots += !ok.slots;
  m.failed_state += !ok.state;
  m.failed_bits += !ok.bits;
  m.failed_marker += !ok.marker;
  if (!m.enabled) return;
  m.readout_seconds = publication_start - readout_start;
  m.publication_seconds = metrics_clock(m) - publication_start;
}

void publish_metrics(daemon_state& d) {
  if (!d.metrics.enabled || d.metrics.refused) return;  // refused: said once, when found
  cycle_metrics& m = d.metrics;
  // The values are matched to the snapshot's fields by position, so their order here must follow
  // its declaration.
  const metrics_snapshot snap{d.writes - m.first_writes,
                              d.step - m.first_step,
                              m.wave_steps_seconds,
                              m.readout_seconds,
                              m.publication_seconds,
                              m.failed_slots,
                              m.failed_state,
                              m.failed_bits,
                              m.failed_marker,
                              d.marker.tick,  // the last cycle's, before its advance
                              d.kuramoto.kur_R,
                              d.kuramoto.kur_Psi,
                              d.kuramoto.lock_state,
                              d.d_bits,
                              d.kuramoto.kur_bases,
                              KORVAT_VERSION,
                              MATHS_BACKEND,
                              maths::cpu_level_name(maths::active_cpu_level()),
                              d.step,
                              m.start_time,
                              checkpoint_figures_of(d.checkpoint)};

  const char* path = d.config.metrics_path.c_str();
  int failure = WRITE_FAILED;
  // A directory already held is checked against its path; one not held yet is tried again, so a
  // directory created after start is picked up by a later cycle.
  int err = m.dir.held() ? m.dir.check() : hold_metrics_directory(d);
  if (m.refused) return;
  if (err == ESTALE) failure = DIRECTORY_REPLACED;
  if (err == 0) err = write_metrics_file_at(snap, m.dir.fd(), m.name.c_str()).err;
  if (err != 0) {
    if (!m.reported.first_time(failure, err)) return;
    if (failure == DIRECTORY_REPLACED)
      log_warning(
          "metrics file %s not written: %s no longer leads to the directory it led to at "
          "start, and is not followed",
          path, m.dir_path.c_str());
    else
      log_warning("metrics file %s not written: %s", path, std::strerror(err));
  } else if (m.reported.any()) {
    // Clearing the record lets a failure that comes back after a good write be logged again.
    m.reported.forget();
    log_line("metrics file %s written again", path);
  }
}

}  // namespace korvat
