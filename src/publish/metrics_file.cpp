/*
 * Renders one metrics_snapshot as Prometheus text in a caller's buffer, and publishes that text by
 * path or by name in an open directory. Each metric family is written as its HELP and TYPE lines
 * followed directly by its samples, and the values pass through a small stream wrapper that picks
 * the number format by type. The snapshot is only read, so the counters and their lifetimes belong
 * to the caller. The checkpoint families appear only when checkpoints are enabled.
 */
#include "publish/metrics_file.h"

#include <cmath>
#include <cstdint>

#include "base/text_builder.h"
#include "publish/publish_file.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

// The exposition format's text and numbers, built without the locale.
struct metrics_text {
  text_builder text;

  metrics_text& operator<<(const char* s) {
    text << s;
    return *this;
  }
  // The only integer overload. A 32-bit integer or a bool converts equally well to this and to
  // double, which makes the call ambiguous, so callers cast such values to std::uint64_t first.
  metrics_text& operator<<(std::uint64_t v) {
    text.number(v);
    return *this;
  }
  // The shortest text that reads back as the same double; NaN and the
  // infinities as Prometheus spells them.
  metrics_text& operator<<(double v) {
    // NaN and the infinities are handled before number() sees them. They go out through the text
    // overload, and the sign test is enough because only an infinity reaches it.
    if (std::isnan(v)) return *this << "NaN";
    if (std::isinf(v)) return *this << (v > 0 ? "+Inf" : "-Inf");
    text.number(v);
    return *this;
  }

  // Must come once per family, right before its samples. The help text is written without
  // escaping, so it must hold no backslash or line break.
  void family(const char* name, const char* type, const char* help) {
    *this << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
  }
};

}  // namespace

std::size_t format_metrics(const metrics_snapshot& m, char* buf, std::size_t size) {
  // With no room at all, not even a terminator fits, so nothing is written and the length is 0.
  if (size == 0) return 0;
  metrics_text out{{buf, size}};

  out.family("korvat_cycles_total", "counter",
             "Run cycles this process published; from 0 at every start.");
  out << "korvat_cycles_total " << m.cycles << "\n";
  out.family("korvat_wave_steps_total", "counter",
             "Wave steps this process made, settle phase included; from 0 at every start.");
  out << "korvat_wave_steps_total " << m.wave_steps << "\n";
  out.family("korvat_lattice_steps", "gauge",
             "Wave steps the lattice has made since it was seeded, as LATTICE_STEPS; "
             "carried across restarts by a checkpoint.");
  // A gauge, unlike the two counters above: a checkpoint carries the value across restarts, so it
  // does not begin at 0 with the process.
  out << "korvat_lattice_steps " << m.lattice_steps << "\n";
  out.family("korvat_start_time_seconds", "gauge",
             "Start time of the daemon process since the Unix epoch in seconds.");
  out << "korvat_start_time_seconds " << m.start_time << "\n";

  out.family("korvat_last_cycle_seconds", "gauge",
             "Time the last run cycle spent in each phase: its wave steps, the readout "
             "with the Kuramoto update, and publishing the slot files, state file and bit word.");
  out << "korvat_last_cycle_seconds{phase=\"wave_steps\"} " << m.wave_steps_seconds << "\n";
  out << "korvat_last_cycle_seconds{phase=\"readout\"} " << m.readout_seconds << "\n";
  out << "korvat_last_cycle_seconds{phase=\"publication\"} " << m.publication_seconds << "\n";

  out.family("korvat_publication_failures_total", "counter",
             "Run cycles in which a target was not published: slots (any of the 4096 files), "
             "state (the state file), bits (the kernel attribute), marker (the cycle marker; "
             "while it cannot be written, slots and state are held back and count too).");
  // The four targets are separate counts, so one cycle can raise several of them; adding them up
  // does not give the number of failed cycles.
  out << "korvat_publication_failures_total{target=\"slots\"} " << m.failed_slots << "\n";
  out << "korvat_publication_failures_total{target=\"state\"} " << m.failed_state << "\n";
  out << "korvat_publication_failures_total{target=\"bits\"} " << m.failed_bits << "\n";
  out << "korvat_publication_failures_total{target=\"marker\"} " << m.failed_marker << "\n";

  out.family("korvat_tick", "gauge", "Tick of the last run cycle; advances by one per cycle.");
  // Printed in decimal, where the state file has a hexadecimal word: tick 0x0000000A appears here
  // as 10.
  out << "korvat_tick " << static_cast<std::uint64_t>(m.tick) << "\n";
  out.family("korvat_kuramoto_r", "gauge",
             "Magnitude of the Kuramoto order parameter of strands 0 to 3.");
  out << "korvat_kuramoto_r " << m.kur_R << "\n";
  out.family("korvat_kuramoto_psi_radians", "gauge",
             "Mean phase of the Kuramoto order parameter, -pi to pi.");
  out << "korvat_kuramoto_psi_radians " << m.kur_Psi << "\n";

  out.family("korvat_lock_state", "gauge", "Adaptive lock state: 1 for the current one.");
  // One sample per state, so the current one reads 1 and the rest 0. A value above LOCK counts as
  // LOCK, while one below PLUCK would leave every sample at 0.
  for (std::int32_t s = PLUCK; s <= LOCK; ++s)
    out << "korvat_lock_state{state=\"" << lock_state_name(s) << "\"} "
        << static_cast<std::uint64_t>(s == m.lock_state || (s == LOCK && m.lock_state > LOCK))
        << "\n";

  out.family("korvat_dbits_word", "gauge",
             "D-bits word of the last run cycle as a number; bit k for slot k.");
  // The whole word as one decimal number: with bits 0 and 2 set it is 5.
  out << "korvat_dbits_word " << static_cast<std::uint64_t>(m.d_bits) << "\n";

  out.family("korvat_base", "gauge",
             "Base letter of each of strands 0 to 3: 1 for the current one.");
  const char* const strands[4] = {"0", "1", "2", "3"};
  // Sixteen samples, four per strand. If kur_bases[1] is 2, strand 1 has 1 for base 2 and 0 for
  // its other three; kur_bases must therefore point to at least four entries.
  for (int k = 0; k < 4; ++k)
    for (std::int32_t b = 0; b < 4; ++b)
      out << "korvat_base{strand=\"" << strands[k] << "\",base=\"" << base_letter(b) << "\"} "
          << static_cast<std::uint64_t>(m.kur_bases[k] == b) << "\n";

  const checkpoint_figures& c = m.checkpoint;
  // Without a checkpoint file these families are left out altogether, so a reader can tell "not
  // enabled" from "no saves yet".
  if (c.enabled) {
    out.family("korvat_checkpoint_saves_total", "counter",
               "Checkpoint saves that put a new checkpoint in place.");
    out << "korvat_checkpoint_saves_total " << c.saves << "\n";
    out.family("korvat_checkpoint_save_failures_total", "counter",
               "Checkpoint saves that failed, by the step that failed (sync_dir: in place, "
               "but the rename may not survive a power loss; refused: not tried, as the file "
               "found at the path at start was neither resumed nor set aside and is kept, its "
               "set-aside could not be synced, or the checkpoint's directory is not, or no "
               "longer, the one found at start).");
    // Every reason gets a sample, even at 0, so each series exists before its first failure. The
    // names and the counts share the index r.
    for (std::size_t r = 0; r < SAVE_FAILURE_REASONS; ++r)
      out << "korvat_checkpoint_save_failures_total{reason=\"" << SAVE_FAILURE_REASON_NAMES[r]
          << "\"} " << c.failures[r] << "\n";
    // Before the first save last_save_time is 0, which would read as a save made in 1970, so the
    // family is held back until there is one.
    if (c.saves > 0) {
      out.family("korvat_checkpoint_last_save_timestamp_seconds", "gauge",
                 "When the last checkpoint was put in place, seconds since the Unix epoch.");
      out << "korvat_checkpoint_last_save_timestamp_seconds " << c.last_save_time << "\n";
    }
  }

  out.family("korvat_build_info", "gauge",
             "Version, sine/cosine backend and processor level the kernels run at.");
  // The information is in the labels and the value is a constant 1. The three strings go in
  // unescaped, so they must hold no quote, backslash or line break.
  out << "korvat_build_info{version=\"" << m.version << "\",maths=\"" << m.maths
      << "\",cpu_level=\"" << m.cpu_level << "\"} " << std::uint64_t{1} << "\n";
  return out.text.size();
}

// The text is built in full on the stack before publish_file is entered, and the length passed is
// the formatter's return value, not the buffer's size.
publish_outcome write_metrics_file(const metrics_snapshot& m, const char* path) {
  char text[METRICS_FILE_MAX];
  return publish_file(path, text, format_metrics(m, text, sizeof text));
}

publish_outcome write_metrics_file_at(const metrics_snapshot& m, int dir_fd, const char* name) {
  char text[METRICS_FILE_MAX];
  return publish_file_at(dir_fd, name, text, format_metrics(m, text, sizeof text));
}

}  // namespace korvat
