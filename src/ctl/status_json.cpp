#include <nlohmann/json.hpp>

#include <cctype>

#include "ctl/published_number.h"
#include "ctl/status_report.h"

namespace korvat::ctl {

namespace {

// A JSON string. Paths come from the command line and may hold any bytes:
// control characters are escaped, and bytes that are not UTF-8 become
// U+FFFD, so the output is valid JSON whatever they hold.
std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string lower(std::string_view key) {
  std::string s(key);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value of the state file as JSON: the published digits of reals (their
// form is valid JSON), words and counts in decimal, the rest as strings.
std::string json_value(const lattice_state& s, std::size_t line) {
  const std::string& t = s.text[line];
  switch (kind_of(line)) {
    case value_kind::real:
    case value_kind::count: return t;
    case value_kind::word:
      if (line == state_line(state_key::LATTICE_GENOME_FP)) return std::to_string(s.genome_fp);
      if (line == state_line(state_key::LATTICE_TICK)) return std::to_string(s.tick);
      return std::to_string(s.d_bits);
    default: return json_string(t);
  }
}

}  // namespace

std::string format_status_json(const published_view& v, const status_context& c) {
  std::string out = "{";
  out += "\"state_file\": " + json_string(c.state_path);
  out += ", \"slots_dir\": " + json_string(c.slots_dir);
  out += ", \"age_seconds\": " + fixed(v.age_seconds, 3);
  out += ", \"max_age_seconds\": " + fixed(c.max_age_seconds, 3);
  out += std::string(", \"stale\": ") + (is_stale(v, c) ? "true" : "false");
  for (std::size_t line = 0; line < STATE_LINES; ++line)
    out += ", \"" + lower(STATE_KEYS[line]) + "\": " + json_value(v.state, line);
  // Slots of another cycle than the state file's are not given as its own.
  out += ", \"slots_tick\": " + (v.slots_tick ? std::to_string(*v.slots_tick) : "null");
  out += std::string(", \"slots_current\": ") + (v.slots_current ? "true" : "false");
  if (!v.slots_current) return out + ", \"slots\": null}\n";
  out += ", \"slots\": [";
  for (std::size_t k = 0; k < v.slot_text.size(); ++k) out += (k ? ", " : "") + v.slot_text[k];
  out += "]}\n";
  return out;
}

}  // namespace korvat::ctl
