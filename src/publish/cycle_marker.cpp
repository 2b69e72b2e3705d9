/*
 * Turns a cycle_marker into its KEY=value text and hands that to the publisher, by path or by name
 * in an open directory. Both writers format into a stack buffer first, so the text is complete
 * before publishing starts. The marker's own history, and each target's err and held_back, are not
 * written.
 */
#include "publish/cycle_marker.h"

#include <cstdio>

#include "publish/key_value_lines.h"

namespace korvat {

namespace {

// WORD_FORMAT, or NO_TICK for a target this process has not yet published.
void tick_text(const target_history& t, char (&out)[16]) {
  // The flag decides, not the tick, because 0 is also a real tick and prints as 0x00000000.
  if (t.published_once)
    std::snprintf(out, sizeof out, WORD_FORMAT, t.tick);
  else
    std::snprintf(out, sizeof out, "%.*s", static_cast<int>(NO_TICK.size()), NO_TICK.data());
}

}  // namespace

std::size_t format_cycle_marker(const cycle_marker& m, char* buf, std::size_t size) {
  char slots[16], state[16], bits[16];
  tick_text(m.slots, slots);
  tick_text(m.state, state);
  tick_text(m.bits, bits);
  const std::string_view phase = m.published ? PHASE_PUBLISHED : PHASE_PUBLISHING;

  key_value_lines out{buf, size};
  using K = marker_key;
  const auto L = [](marker_key k) { return MARKER_KEYS[marker_line(k)]; };
  out.line(L(K::RUN), "%llu", static_cast<unsigned long long>(m.run));
  out.line(L(K::CYCLE), "%llu", static_cast<unsigned long long>(m.cycle));
  out.line(L(K::PHASE), "%.*s", static_cast<int>(phase.size()), phase.data());
  out.line(L(K::TICK), WORD_FORMAT, m.tick);
  out.line(L(K::SLOTS_TICK), "%s", slots);
  out.line(L(K::STATE_TICK), "%s", state);
  out.line(L(K::BITS_TICK), "%s", bits);
  out.line(L(K::PID), "%ld", m.pid);
  return out.size();
}

// At their widest the eight lines take 175 characters, so CYCLE_MARKER_MAX (256) holds them and
// the terminator.
publish_outcome write_cycle_marker(const cycle_marker& m, const char* path) {
  char text[CYCLE_MARKER_MAX];
  return publish_file(path, text, format_cycle_marker(m, text, sizeof text));
}

publish_outcome write_cycle_marker_at(const cycle_marker& m, int dir_fd, const char* name) {
  char text[CYCLE_MARKER_MAX];
  return publish_file_at(dir_fd, name, text, format_cycle_marker(m, text, sizeof text));
}

}  // namespace korvat
