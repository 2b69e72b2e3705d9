/*
 * Splits a marker into lines by their fixed order, then checks every value before it reports
 * success. The slot and state ticks and the pid reach the caller as optionals, so an absent one
 * differs from zero. one_cycle_between builds on the same parser and then compares raw text.
 */
#include "ctl/cycle_marker_reader.h"

#include <sys/types.h>

#include <array>
#include <limits>

#include "base/path_parts.h"

#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

bool is_count(std::string_view s) {
  std::uint64_t unused;
  return read_count(s, unused) == number_status::ok;
}

bool is_word(std::string_view s, std::uint32_t& w) { return read_word(s, w) == number_status::ok; }

// A word, or NO_TICK for a kind of file not yet published.
bool read_tick(std::string_view s, std::optional<std::uint32_t>& t) {
  std::uint32_t w;
  if (s == NO_TICK)
    t.reset();
  else if (is_word(s, w))
    t = w;
  else
    return false;
  return true;
}

// A process ID: a count from 1 to the largest pid_t.
bool read_pid(std::string_view s, std::optional<long>& pid) {
  std::uint64_t n;
  // Zero is refused, and so is a count above pid_t's maximum, which keeps the cast to long from
  // changing it.
  if (read_count(s, n) != number_status::ok || n == 0 ||
      n > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
    return false;
  pid = static_cast<long>(n);
  return true;
}

}  // namespace

std::string cycle_marker_path(const std::string& state_path) {
  const std::string dir = directory_of(state_path);
  // For the root directory the prefix is dropped, which avoids a path starting with "//".
  return (dir == "/" ? "" : dir) + "/" + CYCLE_MARKER_NAME;
}

bool parse_cycle_marker(std::string_view data, cycle_marker_view& out, std::string& error) {
  // The lines in their order; a daemon older than the last one, PID=,
  // writes only the first seven.
  std::array<std::string_view, MARKER_LINES> value;
  std::size_t lines = 0;
  // Stops early only when the text ends exactly after the older form's lines; text that ends
  // sooner enters the body and is reported as cut short.
  for (; lines < MARKER_LINES && !(lines >= MARKER_LINES_BEFORE_PID && data.empty()); ++lines) {
    const std::string_view key = MARKER_KEYS[lines];
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      error = "cycle marker cut short before " + std::string(key);
      return false;
    }
    const std::string_view line = data.substr(0, end);
    data.remove_prefix(end + 1);
    // The length test comes first so that line[key.size()] exists. "RUN=" passes with an empty
    // value, which is left to the value checks.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
      error =
          "cycle marker line " + std::to_string(lines + 1) + ": expected " + std::string(key) + "=";
      return false;
    }
    value[lines] = line.substr(key.size() + 1);
  }
  // All lines were consumed, so whatever remains is surplus.
  if (!data.empty()) {
    error = "cycle marker: more than " + std::to_string(MARKER_LINES) + " lines";
    return false;
  }
  const auto V = [&value](marker_key k) { return value[marker_line(k)]; };
  using K = marker_key;
  std::optional<std::uint32_t> bits_tick;
  std::optional<long> pid;
  // Evaluation stops at the first bad value, and out's ticks may already have changed by then; use
  // them only after true. BITS_TICK is checked for form but not handed on. PID is read only if its
  // line was present.
  const bool ok = is_count(V(K::RUN)) && is_count(V(K::CYCLE)) &&
                  (V(K::PHASE) == PHASE_PUBLISHED || V(K::PHASE) == PHASE_PUBLISHING) &&
                  is_word(V(K::TICK), out.tick) && read_tick(V(K::SLOTS_TICK), out.slots_tick) &&
                  read_tick(V(K::STATE_TICK), out.state_tick) &&
                  read_tick(V(K::BITS_TICK), bits_tick) &&
                  (lines == MARKER_LINES_BEFORE_PID || read_pid(V(K::PID), pid));
  if (!ok) {
    error = "cycle marker: a value is not in its published form";
    return false;
  }
  out.published = V(K::PHASE) == PHASE_PUBLISHED;
  out.pid = pid;
  return true;
}

bool one_cycle_between(std::string_view before, std::string_view after) {
  cycle_marker_view m;
  std::string unused;
  // Parsing before is enough: equal text makes after valid and published too.
  return parse_cycle_marker(before, m, unused) && m.published && after == before;
}

}  // namespace korvat::ctl
