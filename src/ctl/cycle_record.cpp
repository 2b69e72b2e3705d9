/*
 * Turns a cycle that has already been read into text, either one JSON object or a list of shell
 * assignments, and does no input or output itself. The JSON side joins fragments that each bring
 * their own leading comma, so the order of the pieces matters only at the opening brace. The shell
 * side sends every pair through one helper that quotes the value. The record holds pointers, so
 * the view and the slot texts must stay alive during the call.
 */
#include "ctl/cycle_record.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

std::string lower(std::string_view key) {
  std::string s(key);
  // tolower is defined only for EOF and the values of an unsigned char, so a negative plain char
  // has to be cast first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value of the state file as JSON: the published digits of reals (their
// form is valid JSON), words and counts in decimal, the rest as strings.
std::string json_value(const lattice_state& s, std::size_t line) {
  const std::string& t = s.text[line];
  switch (STATE_ROWS[line].kind) {
    case state_kind::real:
    case state_kind::count: return t;
    case state_kind::word:
      // JSON has no hexadecimal numbers, so the parsed integer is printed in place of the
      // published text: 0x0000001F becomes 31.
      if (line == state_line(state_key::LATTICE_GENOME_FP)) return std::to_string(s.genome_fp);
      if (line == state_line(state_key::LATTICE_TICK)) return std::to_string(s.tick);
      // Every other word row lands here, so a new word key needs its own test above or it would
      // show d_bits.
      return std::to_string(s.d_bits);
    default: return json_string(t);
  }
}

std::string tick_json(int has, std::uint32_t tick) { return has ? std::to_string(tick) : "null"; }

std::string tick_text(int has, std::uint32_t tick) {
  return has ? hex_word(tick) : std::string(NO_TICK);
}

}  // namespace

std::string json_string(const std::string& s) {
  // The replace handler is needed because the default one throws on invalid UTF-8; -1 keeps the
  // text on one line.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    // A backslash is literal inside single quotes, so the string is closed, an escaped quote added
    // and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string marker_json_members(const korvat_marker& m) {
  // RUN, nanoseconds since the epoch, is above 2^53, where a JSON number
  // read as a double (jq 1.6, JavaScript) rounds: two runs would compare
  // equal. Its digits go as a string.
  return ", \"run\": \"" + std::to_string(m.run) + "\", \"cycle\": " + std::to_string(m.cycle) +
         ", \"tick\": " + std::to_string(m.tick) +
         ", \"slots_tick\": " + tick_json(m.has_slots_tick, m.slots_tick) +
         ", \"state_tick\": " + tick_json(m.has_state_tick, m.state_tick) +
         ", \"bits_tick\": " + tick_json(m.has_bits_tick, m.bits_tick) +
         ", \"pid\": " + (m.pid ? std::to_string(m.pid) : "null");
}

std::string state_json_members(const lattice_state& s) {
  std::string out;
  for (std::size_t line = 0; line < STATE_LINES; ++line)
    out += ", \"" + lower(STATE_ROWS[line].key) + "\": " + json_value(s, line);
  return out;
}

std::string format_record_json(const cycle_record& r) {
  const published_view& v = *r.view;
  std::string out = "{";
  out += marker_json_members(v.marker).substr(2);  // without the leading ", "
  if (r.skipped >= 0) out += ", \"skipped\": " + std::to_string(r.skipped);
  out += state_json_members(v.state);
  out += std::string(", \"slots_current\": ") + (v.slots_current ? "true" : "false");
  if (!v.slots_current) return out + ", \"slots\": null}\n";
  out += ", \"slots\": [";
  // The texts go in unquoted, so each must already be a valid JSON number.
  for (std::size_t k = 0; k < r.slot_text->size(); ++k) out += (k ? ", " : "") + (*r.slot_text)[k];
  return out + "]}\n";
}

std::string format_record_shell(const cycle_record& r) {
  const published_view& v = *r.view;
  const korvat_marker& m = v.marker;
  std::string out;
  const auto line = [&out](std::string_view key, const std::string& value) {
    out += std::string(key) + "=" + shell_quoted(value) + "\n";
  };
  using K = marker_key;
  const auto M = [](marker_key k) { return MARKER_KEYS[marker_line(k)]; };
  line(M(K::RUN), std::to_string(m.run));
  line(M(K::CYCLE), std::to_string(m.cycle));
  line(M(K::TICK), hex_word(m.tick));
  line(M(K::SLOTS_TICK), tick_text(m.has_slots_tick, m.slots_tick));
  line(M(K::STATE_TICK), tick_text(m.has_state_tick, m.state_tick));
  line(M(K::BITS_TICK), tick_text(m.has_bits_tick, m.bits_tick));
  line(M(K::PID), m.pid ? std::to_string(m.pid) : std::string());
  // Words keep their published hexadecimal form here, unlike in the JSON.
  for (std::size_t k = 0; k < STATE_LINES; ++k) line(STATE_ROWS[k].key, v.state.text[k]);
  line("SLOTS_CURRENT", v.slots_current ? "1" : "0");
  // Slot numbers start at 1, so element 0 becomes SLOT_1.
  if (v.slots_current)
    for (std::size_t k = 0; k < r.slot_text->size(); ++k)
      line("SLOT_" + std::to_string(k + 1), (*r.slot_text)[k]);
  return out;
}

}  // namespace korvat::ctl
