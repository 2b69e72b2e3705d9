#include <cctype>
#include <cstdio>

#include "ctl/status_report.h"

namespace korvat::ctl {

namespace {

// A JSON string; the reader admits only printable UTF-8 into values, but
// paths come from the command line and may hold anything.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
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
  out += ", \"slots\": [";
  for (std::size_t k = 0; k < v.slot_text.size(); ++k) out += (k ? ", " : "") + v.slot_text[k];
  out += "]}\n";
  return out;
}

}  // namespace korvat::ctl
