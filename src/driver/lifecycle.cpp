#include "driver/lifecycle.h"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/path_parts.h"
#include "base/text_builder.h"
#include "driver/checkpointing.h"
#include "driver/cycle_stages.h"
#include "driver/daemon_state.h"
#include "driver/log.h"
#include "driver/path_checks.h"
#include "driver/service_notify.h"
#include "driver/single_instance.h"
#include "driver/stop_flag.h"
#include "driver/usage.h"
#include "lattice/grid.h"
#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "publish/cycle_marker.h"
#include "publish/publish_file.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

// A KORVAT_CPU_LEVEL the process did not follow, named with the level it
// runs at instead; its bytes outside printable ASCII escaped.
void report_cpu_level() {
  const char* text = nullptr;
  const maths::cpu_level_request r = maths::environment_cpu_level(text);
  if (r == maths::cpu_level_request::none || r == maths::cpu_level_request::honoured) return;
  char shown[4 * 64];
  text_builder value(shown, sizeof shown);
  for (const char* c = text; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b >= 0x20 && b < 0x7F)
      value << *c;
    else
      value.printf("\\x%02X", b);
  }
  const char* level = maths::cpu_level_name(maths::active_cpu_level());
  if (r == maths::cpu_level_request::unknown) {
    log_warning(
        "KORVAT_CPU_LEVEL=%s is not a level (x86-64, x86-64-v3 or x86-64-v4): running at %s", shown,
        level);
  } else {
    maths::cpu_level wanted = maths::cpu_level::baseline;
    maths::parse_cpu_level(text, wanted);
    log_warning("KORVAT_CPU_LEVEL=%s: this processor cannot run %s: running at %s", shown,
                maths::cpu_level_name(wanted), level);
  }
}

void print_banner(const daemon_state& d) {
  const phi_constants& k = phi();
  log_line("Kuramoto-wave substrate — ZQR-grounded");
  log_line("𝓛ₙ(z) = φ^(-1/φ)·√(Fₙ·Pₙ·2ⁿ)·Ωⁿ·1_eff   z=Ω(tick)-1");
  log_line("PHI_COEFF=φ^(-1/φ)=%.10f  (≠ √φ=%.10f)", k.PHI_COEFF, k.SQRT_PHI);
  log_line("Λ_φ(x)=ln(x·ln2/lnφ)/lnφ-1/2φ  Ω(x)=(1+sin(π·{Λ}·φ))/2");
  log_line("1_eff(i)=1+δ  δ=|cos(π·β·φ)|·ln(Pₙ)/φ^(n+β)");
  log_line("Adaptive lock: PLUCK→SUSTAIN→FINETUNE→LOCK via T_SPIN");
  log_line("%d³=%llu cells  R=%.3f  T=%d  States=%llu", GRID,
           static_cast<unsigned long long>(CELLS), SPHERE_RADIUS, GRID, 67108864ULL);
  log_line("Memory: %.1f MB", 10.0);
  log_line("genome_fp=0x%08X  tick=0x%08X  ω₀=%.4f", d.config.genome_fp, d.config.tick,
           d.config.OMEGA0);
  log_line("OpenMP: %d threads", omp_get_max_threads());
  report_cpu_level();
  log_line("Precomputing geometry shells...");
}

void seed_centre(daemon_state& d) {
  const double omega = omega_phi(static_cast<double>(d.config.genome_fp & 0xFFFFu));
  d.fields.amp[CENTRE_CELL] = 0.1;
  d.fields.theta[CENTRE_CELL] = (omega + omega) * maths::PI;
}

// Up to n wave steps, step i with drive gain gain(i, context), all with the
// damping of the current lock state, by one team; a stop is honoured
// between steps. The lattice keeps the maxima of the last step.
void wave_steps(daemon_state& d, std::uint64_t n, double (*gain)(std::uint64_t, const void*),
                const void* context) {
  const wave_train train{n, LOCK_DAMP[d.kuramoto.lock_state], gain, context, &running};
  d.step += step_wave_train(d.fields, train, d.config.OMEGA0, d.border, d.fields.maxima);
}

void settle(daemon_state& d) {
  const std::int32_t n = d.config.settle_steps;
  if (n <= 0) return;
  wave_steps(
      d, static_cast<std::uint64_t>(n),
      [](std::uint64_t k, const void* steps) {
        return settle_gain(static_cast<std::int32_t>(k), *static_cast<const std::int32_t*>(steps));
      },
      &n);
}

// The run cycle's steps, each with the gain of its step count since start.
void cycle_steps(daemon_state& d) {
  const std::int32_t n = d.config.update_steps;
  if (n <= 0) return;
  const std::uint64_t first = d.step;
  wave_steps(
      d, static_cast<std::uint64_t>(n),
      [](std::uint64_t i, const void* start) {
        return run_gain(*static_cast<const std::uint64_t*>(start) + i);
      },
      &first);
}

// A daemon publishes only while it holds the lock. Before each publication
// the lock's path must still lead to this daemon's lock; a state directory
// removed or replaced under it is taken back under a new lock, unless
// another daemon took it first: this one then stands down. While no lock
// can be made (no writable /run, say) the cycle publishes nothing and the
// next one tries again.
enum class lock_verdict { publish, withhold, stand_down };

// The line for a lock that cannot be made, once per reason.
void report_no_lock(instance_guard& g, int err) {
  if (g.reported_no_lock == err) return;
  g.reported_no_lock = err;
  log_warning(
      "cannot make the lock %s (%s): publishing nothing until it can, trying again every cycle "
      "(korvat needs a writable %s: run it as root or as the service)",
      g.path.c_str(), std::strerror(err), directory_of(g.path).c_str());
}

lock_verdict keep_instance(daemon_state& d) {
  instance_guard& g = d.instance;
  const instance_result r = check_instance(d.paths.state_dir, g);
  switch (r.lock) {
    case instance_lock::ours: return lock_verdict::publish;
    case instance_lock::taken:
      if (g.reported_no_lock != 0) {
        g.reported_no_lock = 0;
        log_line("lock %s taken: publishing", g.path.c_str());
        remove_stale_temporaries(d.paths.state_dir);
      } else {
        log_line("lock %s/%s was removed or replaced: taken again", d.paths.state_dir,
                 LOCK_FILE_NAME);
      }
      return lock_verdict::publish;
    case instance_lock::unavailable: report_no_lock(g, r.err); return lock_verdict::withhold;
    case instance_lock::refused:
      log_fatal("cannot open the lock %s (%s): another korvat may hold it: this one stops",
                g.path.c_str(), std::strerror(r.err));
      return lock_verdict::stand_down;
    case instance_lock::busy: break;
  }
  log_fatal("another korvat took the lock on %s/%s while this one ran: this one stops",
            d.paths.state_dir, LOCK_FILE_NAME);
  return lock_verdict::stand_down;
}

// Run cycles until a stop; false when the daemon stood down for another.
bool run_cycles(daemon_state& d) {
  const timespec pause{0, 50'000'000};
  std::int64_t cycles = 0;
  do {
    const double wave_start = metrics_clock(d.metrics);
    cycle_steps(d);
    d.metrics.wave_steps_seconds = metrics_clock(d.metrics) - wave_start;
    const lock_verdict lock = keep_instance(d);
    if (lock == lock_verdict::stand_down) {
      running = 0;
      return false;
    }
    run_cycle_body(d, lock == lock_verdict::publish ? 0 : d.instance.reported_no_lock);
    ++d.tick;
    run_drive_map_stage(d);
    // --cycles: the last cycle ends as if a stop came at the start of its pause.
    const bool last = ++cycles == d.config.cycles;
    if (last) running = 0;
    checkpoint_after_cycle(d);
    publish_metrics(d);
    if (!last) nanosleep(&pause, nullptr);  // cut short by a stop request: not resumed
  } while (running);
  return true;
}

// Seed, first drive map and settle phase of a run that does not resume.
void start_fresh(daemon_state& d) {
  seed_centre(d);
  run_drive_map_stage(d);
  for (double& a : d.dslot_amps) a = 0.0;

  log_line("Settling (%d steps — PLUCK phase)...", d.config.settle_steps);
  settle(d);
}

}  // namespace

double settle_gain(std::int32_t k, std::int32_t n) {
  return 0.04 + 0.08 * std::sin((static_cast<double>(k) * maths::TWO_PI) /
                                (static_cast<double>(n) * 0.25));
}

double run_gain(std::uint64_t s) {
  return 0.06 + 0.02 * std::sin((static_cast<double>(s) * maths::TWO_PI) * (1.0 / 512.0));
}

int run_daemon(int argc, const char* const* argv) {
  daemon_state d;
  d.config = parse_command_line(argc, argv);
  if (d.config.help || d.config.version) return print_usage_or_version(d.config);
  d.tick = d.config.tick;
  install_stop_signals();

  // The state directory first: its lock tells whether another daemon runs,
  // and a second daemon leaves before it makes or writes anything else. A
  // lock that cannot be made at all (no writable /run yet) is no other
  // daemon's: this one runs, publishing nothing until it can make it.
  const instance_result lock = lock_instance(d.paths.state_dir, d.instance);
  switch (lock.lock) {
    case instance_lock::ours:
    case instance_lock::taken: break;
    case instance_lock::busy:
      log_fatal("another korvat is running on this machine (it holds the lock on %s/%s)",
                d.paths.state_dir, LOCK_FILE_NAME);
      return 1;
    case instance_lock::refused:
      log_fatal("cannot open the lock %s (%s): another korvat may be running",
                d.instance.path.c_str(), std::strerror(lock.err));
      return 1;
    case instance_lock::unavailable: report_no_lock(d.instance, lock.err); break;
  }
  // Only the last path component; failures (an existing directory among
  // them) are left to the writers, which skip what they cannot open.
  ::mkdir(d.config.slots_dir.c_str(), 0755);
  // A path that would replace a device or one of our own files ends the
  // start here, before anything is written.
  for (const std::string& refusal :
       {find_non_regular_file(d.config), find_path_collision(d.config, d.paths)})
    if (!refusal.empty()) {
      log_fatal("%s", refusal.c_str());
      return 1;
    }
  d.marker.run = realtime_ns();
  d.marker.pid = static_cast<long>(::getpid());
  remove_stale_temporaries(d.config.slots_dir.c_str());
  remove_stale_temporaries(d.paths.state_dir);
  start_metrics(d);

  (void)phi();  // the golden-ratio constants, before anything uses them
  // Every allocation is attempted before the outcome is judged.
  const bool fields_ok = alloc_fields(d.fields);
  const bool border_ok = omp_get_max_threads() == 1 || alloc_train_snapshots(d.border);
  const bool checkpoint_ok = prepare_checkpoint(d);
  if (!fields_ok || !border_ok || !checkpoint_ok) {
    log_fatal("alloc (GRID=%d)", GRID);
    return 1;
  }

  print_banner(d);
  if (!run_geometry_stage(d)) return 1;
  // A resumed lattice is already past its settle phase and post-settle stage.
  const bool resumed = resume_from_checkpoint(d);
  note_lattice_origin(d);
  if (!resumed) start_fresh(d);
  // A stop found during start-up or the settle phase is honoured now: the
  // service manager hears of it at once, and never hears READY.
  const bool stopped_before_cycles = !running;
  if (stopped_before_cycles) notify_stopping();
  if (!resumed) run_post_settle_stage(d);
  log_line("Running — %s", d.config.slots_dir.c_str());
  char fs_type[64];
  if (on_persistent_file_system(d.config.slots_dir.empty() ? "/" : d.config.slots_dir.c_str(),
                                fs_type, sizeof fs_type))
    log_warning(
        "slots directory %s is on a persistent file system (%s): every cycle rewrites its "
        "%d files there; a tmpfs spares the disk (see korvat(8))",
        d.config.slots_dir.c_str(), fs_type, SLOT_FILES);

  bool stood_down = false;
  if (running) {
    notify_ready();
    stood_down = !run_cycles(d);
  }
  if (!stopped_before_cycles) notify_stopping();
  if (checkpoint_at_stop(d)) publish_metrics(d);  // with the save's outcome
  if (stood_down) return 1;
  log_line("stopped step=%llu writes=%llu", static_cast<unsigned long long>(d.step),
           static_cast<unsigned long long>(d.writes));
  return 0;
}

}  // namespace korvat
