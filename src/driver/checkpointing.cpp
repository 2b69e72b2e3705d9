#include "driver/checkpointing.h"

#include <omp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "checkpoint/decode.h"
#include "checkpoint/encode.h"
#include "checkpoint/read_file.h"
#include "checkpoint/save_file.h"
#include "driver/log.h"
#include "driver/path_checks.h"
#include "driver/stop_flag.h"

namespace korvat {

namespace {

// One checkpoint, and one byte more to tell a longer file from a valid one.
constexpr std::size_t IMAGE_CAPACITY = CHECKPOINT_BYTES + 1;

bool enabled(const daemon_state& d) { return !d.config.checkpoint_path.empty(); }

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

checkpoint_run current_run(const daemon_state& d) {
  checkpoint_run run;
  run.genome_fp = d.config.genome_fp;
  run.tick = d.tick;
  run.OMEGA0 = d.config.OMEGA0;
  run.update_steps = d.config.update_steps;
  run.settle_steps = d.config.settle_steps;
  run.threads = omp_get_max_threads();
  run.d_bits = d.d_bits;
  run.step = d.step;
  run.writes = d.writes;
  run.kuramoto = d.kuramoto;
  run.dslot_amps = d.dslot_amps;
  return run;
}

void restore_run(daemon_state& d, const checkpoint_run& run) {
  d.tick = run.tick;
  d.d_bits = run.d_bits;
  d.step = run.step;
  d.writes = run.writes;
  d.kuramoto = run.kuramoto;
  d.dslot_amps = run.dslot_amps;
}

void log_resume(const daemon_state& d, const checkpoint_run& run) {
  log_line("resumed from %s: step=%llu tick=0x%08X writes=%llu", d.checkpoint.paths.file.c_str(),
           ull(d.step), d.tick, ull(d.writes));
  const int threads = omp_get_max_threads();
  if (run.threads != threads)
    log_line(
        "checkpoint taken with %d threads, this run has %d: the run is no longer "
        "bit-identical to an unbroken one",
        run.threads, threads);
  if (run.update_steps != d.config.update_steps)
    log_line(
        "checkpoint taken with --update %d, this run has %d: its cycles differ from "
        "the saved run's from here on",
        run.update_steps, d.config.update_steps);
}

// What a run does with a file it could neither resume nor set aside: it may
// be a valid lattice of another run, so it is never replaced.
constexpr const char* KEPT = "keeping that file as it is: this run saves no checkpoint";

// The file is set aside under a name of its own, never over an earlier one,
// so no lattice is ever lost: one of another genome word or ω₀ is valid.
// Until the directory is synced a power loss may undo the set-aside yet
// keep a later save over the file: a run that cannot sync it saves none.
void reject(daemon_state& d, const checkpoint_report& r) {
  char why[192];
  describe_verdict(r, why, sizeof why);
  const checkpoint_paths& p = d.checkpoint.paths;
  std::string aside;
  const aside_outcome o = set_checkpoint_aside(p, aside);
  if (o.move_err == 0 && o.sync_err == 0) {
    log_warning("checkpoint %s rejected: %s; renamed to %s, starting fresh", p.file.c_str(), why,
                aside.c_str());
    return;
  }
  if (o.move_err == 0) {
    log_warning(
        "checkpoint %s rejected: %s; renamed to %s, but cannot sync the directory %s (%s): "
        "starting fresh, this run saves no checkpoint, as a power loss could keep a save and "
        "undo that rename",
        p.file.c_str(), why, aside.c_str(), p.dir.c_str(), std::strerror(o.sync_err));
    d.checkpoint.aside_unsynced = true;
    return;
  }
  log_warning("checkpoint %s rejected: %s; cannot rename it to %s (%s): starting fresh, %s",
              p.file.c_str(), why, aside.c_str(), std::strerror(o.move_err), KEPT);
  d.checkpoint.kept = true;
}

// A missing file is no verdict on anything; an unreadable one is no verdict
// on its content: it stays, and no save may replace it.
bool read_image(daemon_state& d, std::size_t& len) {
  const char* file = d.checkpoint.paths.file.c_str();
  const read_outcome r =
      read_checkpoint_file(d.checkpoint.paths, d.checkpoint.image.get(), IMAGE_CAPACITY);
  if (r.what == read_outcome::missing) {
    log_line("no checkpoint at %s: starting fresh", file);
    return false;
  }
  if (r.what == read_outcome::unreadable) {
    log_warning("checkpoint %s cannot be read (%s): starting fresh, %s", file, std::strerror(r.err),
                KEPT);
    d.checkpoint.kept = true;
    return false;
  }
  len = r.len;
  return true;
}

// A failed save, logged the first time of its kind, and at a stop whatever
// came before: the log must not end without saying the lattice is unsaved.
void report_failed_save(daemon_state& d, const save_outcome& o, bool at_stop) {
  if (!d.checkpoint.reported.first_time(o) && !at_stop) return;
  const checkpoint_paths& p = d.checkpoint.paths;
  const char* why = o.err != 0 ? std::strerror(o.err) : "the bytes read back differ";
  if (!p.held.held())
    log_warning(
        "checkpoint not saved: the directory %s could not be opened at start (%s), and saves "
        "go only to the directory found then: none in this run",
        p.dir.c_str(), why);
  else if (o.failed == save_stage::dir_replaced)
    log_warning(
        "checkpoint not saved: %s is no longer the directory found at start (%s): saves "
        "never follow it elsewhere; %s",
        p.dir.c_str(), o.err == ESTALE ? "it leads to another directory" : why,
        d.checkpoint.on_disk ? "the previous checkpoint stays in the directory found at start"
                             : "no checkpoint of this lattice is on disk");
  else if (o.failed == save_stage::sync_dir)
    log_warning(
        "checkpoint saved to %s, but cannot sync the directory %s (%s): it may not "
        "survive a power loss",
        p.file.c_str(), p.dir.c_str(), why);
  else
    log_warning("checkpoint not saved: cannot %s %s (%s); %s", save_stage_name(o.failed),
                p.temporary.c_str(), why,
                d.checkpoint.on_disk ? "the previous checkpoint is kept"
                                     : "no checkpoint of this lattice is on disk");
}

// One save, counted for the metrics; true when the new checkpoint is in
// place and its directory synced. One in place whose directory could not
// be synced counts as a save but leaves the lattice unsaved: the stop
// tries again and does not say it saved.
bool save(daemon_state& d, bool at_stop) {
  checkpoint_session& c = d.checkpoint;
  if (c.kept || c.aside_unsynced || !c.refusal.empty()) {  // said at start, again at a stop
    ++c.failures[save_failure_reason(save_stage::refused)];
    if (!at_stop) return false;
    if (c.kept)
      log_warning("checkpoint not saved: %s was kept as found at start", c.paths.file.c_str());
    else if (c.aside_unsynced)
      log_warning("checkpoint not saved: the file set aside from %s may not survive a power loss",
                  c.paths.file.c_str());
    else
      log_warning("checkpoint not saved: %s", c.refusal.c_str());
    return false;
  }
  unsigned char* image = c.image.get();
  encode_checkpoint(d.fields, current_run(d), image);
  const save_outcome o = save_checkpoint_file(c.paths, image, CHECKPOINT_BYTES);
  const bool in_place = o.failed == save_stage::none || o.failed == save_stage::sync_dir;
  if (o.failed != save_stage::none) {
    ++c.failures[save_failure_reason(o.failed)];
    report_failed_save(d, o, at_stop);
  }
  if (!in_place) return false;
  c.on_disk = true;
  ++c.saves;
  c.last_save_time = clock_seconds(CLOCK_REALTIME);
  if (o.failed != save_stage::none) return false;
  c.unsaved = false;
  if (c.reported.any()) {
    c.reported.forget();
    if (!at_stop)  // a stop logs its save anyway
      log_line("checkpoint saved to %s again: step=%llu tick=0x%08X writes=%llu",
               c.paths.file.c_str(), ull(d.step), d.tick, ull(d.writes));
  }
  return true;
}

}  // namespace

bool prepare_checkpoint(daemon_state& d) {
  if (!enabled(d)) return true;
  // A file-size limit makes a large write fail with EFBIG instead of
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  checkpoint_session& c = d.checkpoint;
  c.paths = make_checkpoint_paths(d.config.checkpoint_path);
  // The directory as opened, not only its path as checked before: a swap
  // in between must not slip through.
  c.refusal = find_held_collision(d.config, d.paths, "--checkpoint", d.config.checkpoint_path,
                                  c.paths.held, c.paths.base);
  if (!c.refusal.empty()) c.paths.held.close();
  remove_checkpoint_temporaries(c.paths);
  d.checkpoint.image.reset(static_cast<unsigned char*>(std::malloc(IMAGE_CAPACITY)));
  return d.checkpoint.image != nullptr;
}

bool resume_from_checkpoint(daemon_state& d) {
  if (!enabled(d)) return false;
  if (!d.checkpoint.refusal.empty()) {
    log_warning("checkpoint %s not used: %s: starting fresh, this run saves no checkpoint",
                d.checkpoint.paths.file.c_str(), d.checkpoint.refusal.c_str());
    return false;
  }
  std::size_t len = 0;
  if (!read_image(d, len)) return false;
  const unsigned char* image = d.checkpoint.image.get();
  checkpoint_run run;
  checkpoint_report r = validate_checkpoint(image, len, run);
  if (r.verdict == checkpoint_verdict::valid)
    r = match_run(run, d.config.genome_fp, d.config.OMEGA0);
  if (r.verdict != checkpoint_verdict::valid) {
    reject(d, r);
    return false;
  }
  load_checkpoint_fields(image, d.fields);
  restore_run(d, run);
  d.checkpoint.on_disk = true;
  log_resume(d, run);
  return true;
}

void checkpoint_after_cycle(daemon_state& d) {
  if (!enabled(d)) return;
  d.checkpoint.unsaved = true;
  const std::int32_t every = d.config.checkpoint_every;
  if (every > 0 && running && d.writes % static_cast<std::uint64_t>(every) == 0) save(d, false);
}

bool checkpoint_at_stop(daemon_state& d) {
  if (!enabled(d) || !d.checkpoint.unsaved) return false;
  if (save(d, true))
    log_line("checkpoint saved to %s: step=%llu tick=0x%08X writes=%llu",
             d.checkpoint.paths.file.c_str(), ull(d.step), d.tick, ull(d.writes));
  return true;
}

}  // namespace korvat
