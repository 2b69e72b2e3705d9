#include "publish/cycle_marker.h"

#include <cstdio>

namespace korvat {

namespace {

// "0x%08X", or "none" for a target this process has not yet published.
void tick_text(const target_history& t, char (&out)[16]) {
  if (t.published_once)
    std::snprintf(out, sizeof out, "0x%08X", t.tick);
  else
    std::snprintf(out, sizeof out, "none");
}

}  // namespace

std::size_t format_cycle_marker(const cycle_marker& m, char* buf, std::size_t size) {
  char slots[16], state[16], bits[16];
  tick_text(m.slots, slots);
  tick_text(m.state, state);
  tick_text(m.bits, bits);
  const int n = std::snprintf(
      buf, size,
      "RUN=%llu\nCYCLE=%llu\nPHASE=%s\nTICK=0x%08X\nSLOTS_TICK=%s\nSTATE_TICK=%s\nBITS_TICK=%s\n"
      "PID=%ld\n",
      static_cast<unsigned long long>(m.run), static_cast<unsigned long long>(m.cycle),
      m.published ? "published" : "publishing", m.tick, slots, state, bits, m.pid);
  if (n < 0 || size == 0) return 0;
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

publish_outcome write_cycle_marker(const cycle_marker& m, const char* path) {
  char text[CYCLE_MARKER_MAX];
  return publish_file(path, text, format_cycle_marker(m, text, sizeof text));
}

}  // namespace korvat
