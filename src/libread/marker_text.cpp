/*
 * Works in two passes over the caller's buffer: the text is first cut into lines, each held to the
 * key its position calls for, and then the values are converted in one chain that stops at the
 * first bad one. The views kept between the passes point into that buffer. A failure can leave the
 * output partly filled.
 */
#include "libread/marker_text.h"

#include <sys/types.h>

#include <array>
#include <limits>

#include "libread/numbers.h"

namespace korvat::read {

namespace {

bool is_count(std::string_view s, std::uint64_t& n) {
  return read_count(s, n) == number_status::ok;
}

bool is_word(std::string_view s, std::uint32_t& w) { return read_word(s, w) == number_status::ok; }

// A word, or NO_TICK for a kind of file not yet published.
bool read_tick(std::string_view s, std::uint32_t& tick, int& has) {
  // A tick of 0 also stands for "none", so callers must test has before they compare ticks.
  has = s != NO_TICK;
  tick = 0;
  return !has || is_word(s, tick);
}

// A process ID: a count from 1 to the largest pid_t.
bool read_pid(std::string_view s, long& pid) {
  std::uint64_t n;
  // Zero is refused because a pid of 0 in the result means that the marker names no process.
  if (!is_count(s, n) || n == 0 ||
      n > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
    return false;
  pid = static_cast<long>(n);
  return true;
}

}  // namespace

bool parse_marker(std::string_view data, korvat_marker& out, bool& published, message& why) {
  // The lines in their order; a daemon older than the last one, PID=,
  // writes only the first seven.
  std::array<std::string_view, MARKER_LINES> value;
  std::size_t lines = 0;
  // Empty data ends the loop only after the seven older lines; sooner, it enters the body and is
  // reported as cut short.
  for (; lines < MARKER_LINES && !(lines >= MARKER_LINES_BEFORE_PID && data.empty()); ++lines) {
    const std::string_view key = MARKER_KEYS[lines];
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      why << "cycle marker cut short before " << key;
      return false;
    }
    const std::string_view line = data.substr(0, end);
    data.remove_prefix(end + 1);
    // The length test comes first so that line[key.size()] stays in range: "RUN=5" has 5
    // characters against a key of 3, leaving "5".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
      why.printf("cycle marker line %zu: expected ", lines + 1) << key << "=";
      return false;
    }
    value[lines] = line.substr(key.size() + 1);
  }
  if (!data.empty()) {
    why.printf("cycle marker: more than %zu lines", MARKER_LINES);
    return false;
  }
  const auto V = [&value](marker_key k) { return value[marker_line(k)]; };
  using K = marker_key;
  // Preset because a seven-line marker skips read_pid below.
  out.pid = 0;
  const bool ok = is_count(V(K::RUN), out.run) && is_count(V(K::CYCLE), out.cycle) &&
                  (V(K::PHASE) == PHASE_PUBLISHED || V(K::PHASE) == PHASE_PUBLISHING) &&
                  is_word(V(K::TICK), out.tick) &&
                  read_tick(V(K::SLOTS_TICK), out.slots_tick, out.has_slots_tick) &&
                  read_tick(V(K::STATE_TICK), out.state_tick, out.has_state_tick) &&
                  read_tick(V(K::BITS_TICK), out.bits_tick, out.has_bits_tick) &&
                  (lines == MARKER_LINES_BEFORE_PID || read_pid(V(K::PID), out.pid));
  if (!ok) {
    why << "cycle marker: a value is not in its published form";
    return false;
  }
  published = V(K::PHASE) == PHASE_PUBLISHED;
  return true;
}

}  // namespace korvat::read
