#include "ctl/cycle_marker_reader.h"

#include <array>

#include "base/path_parts.h"

#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

bool is_count(std::string_view s) {
  std::uint64_t unused;
  return read_count(s, unused) == number_status::ok;
}

bool is_word(std::string_view s, std::uint32_t& w) { return read_word(s, w) == number_status::ok; }

// A word, or "none" for a kind of file not yet published.
bool read_tick(std::string_view s, std::optional<std::uint32_t>& t) {
  std::uint32_t w;
  if (s == "none")
    t.reset();
  else if (is_word(s, w))
    t = w;
  else
    return false;
  return true;
}

}  // namespace

std::string cycle_marker_path(const std::string& state_path) {
  const std::string dir = directory_of(state_path);
  return (dir == "/" ? "" : dir) + "/cycle";
}

bool parse_cycle_marker(std::string_view data, cycle_marker_view& out, std::string& error) {
  static constexpr std::array<std::string_view, 7> KEYS = {
      "RUN", "CYCLE", "PHASE", "TICK", "SLOTS_TICK", "STATE_TICK", "BITS_TICK"};
  std::array<std::string_view, KEYS.size()> value;
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const std::size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      error = "cycle marker cut short before " + std::string(KEYS[i]);
      return false;
    }
    const std::string_view line = data.substr(0, end);
    data.remove_prefix(end + 1);
    if (line.size() <= KEYS[i].size() || line.substr(0, KEYS[i].size()) != KEYS[i] ||
        line[KEYS[i].size()] != '=') {
      error =
          "cycle marker line " + std::to_string(i + 1) + ": expected " + std::string(KEYS[i]) + "=";
      return false;
    }
    value[i] = line.substr(KEYS[i].size() + 1);
  }
  if (!data.empty()) {
    error = "cycle marker: more than " + std::to_string(KEYS.size()) + " lines";
    return false;
  }
  std::optional<std::uint32_t> bits_tick;
  const bool ok = is_count(value[0]) && is_count(value[1]) &&
                  (value[2] == "published" || value[2] == "publishing") &&
                  is_word(value[3], out.tick) && read_tick(value[4], out.slots_tick) &&
                  read_tick(value[5], out.state_tick) && read_tick(value[6], bits_tick);
  if (!ok) {
    error = "cycle marker: a value is not in its published form";
    return false;
  }
  out.published = value[2] == "published";
  return true;
}

}  // namespace korvat::ctl
