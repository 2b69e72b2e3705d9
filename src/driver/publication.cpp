#include "driver/publication.h"

#include <cstdio>
#include <cstring>

#include "driver/daemon_state.h"
#include "driver/service_notify.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

void note(target_history& t, const publish_outcome& o, std::uint32_t tick) {
  t.err = o.err;
  if (o.err != 0) return;
  t.published_once = true;
  t.tick = tick;
}

bool failing(const target_history& t) { return t.err != 0; }

// "EROFS" for a reader of the status; the number where no name is known.
const char* errno_name(int err, char (&spare)[16]) {
  if (const char* name = strerrorname_np(err)) return name;
  std::snprintf(spare, sizeof spare, "errno %d", err);
  return spare;
}

}  // namespace

cycle_publication publish_cycle(daemon_state& d) {
  cycle_marker& m = d.marker;
  const bool failing_before[3] = {failing(m.slots), failing(m.state), failing(m.bits)};
  ++m.cycle;
  m.tick = d.tick;
  m.published = false;
  write_cycle_marker(m);

  cycle_publication out;
  out.slots = write_slot_files(d.config.slots_dir.c_str(), d.dslot_amps);
  out.state =
      write_state_file({d.step, d.config.genome_fp, d.tick, d.d_bits, &d.dslot_amps, &d.kuramoto,
                        d.fields.maxima.spin, d.fields.maxima.fwd, d.config.OMEGA0});
  out.bits = export_d_bits(d.d_bits);

  note(m.slots, out.slots, d.tick);
  note(m.state, out.state, d.tick);
  note(m.bits, out.bits, d.tick);
  m.published = true;
  write_cycle_marker(m);

  if (failing_before[0] != failing(m.slots) || failing_before[1] != failing(m.state) ||
      failing_before[2] != failing(m.bits))
    report_service_status(d);
  return out;
}

std::size_t format_service_status(const daemon_state& d, char* buf, std::size_t size) {
  if (size == 0) return 0;
  std::size_t len = 0;
  auto append = [&](int n) {
    if (n > 0) len += static_cast<std::size_t>(n);
    if (len >= size) len = size - 1;
  };
  append(std::snprintf(buf, size, "step %llu, bits 0x%08X, lock %s",
                       static_cast<unsigned long long>(d.step), d.d_bits,
                       lock_state_name(d.kuramoto.lock_state)));
  const struct {
    const char* name;
    const target_history& t;
  } targets[] = {{"slots", d.marker.slots}, {"state", d.marker.state}, {"bits", d.marker.bits}};
  for (const auto& [name, t] : targets) {
    if (!failing(t)) continue;
    char since[24] = "start", spare[16];
    if (t.published_once) std::snprintf(since, sizeof since, "tick 0x%08X", t.tick);
    append(std::snprintf(buf + len, size - len, "; %s: not written since %s (%s)", name, since,
                         errno_name(t.err, spare)));
  }
  return len;
}

void report_service_status(const daemon_state& d) {
  char text[256];
  format_service_status(d, text, sizeof text);
  notify_status("%s", text);
}

}  // namespace korvat
