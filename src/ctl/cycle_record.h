// One cycle as a script reads it (korvatctl read): one JSON object, or
// KEY='value' lines that a POSIX shell can eval. Both carry the cycle
// marker's fields, every state key and the slot amplitudes, with numbers in
// the digits the daemon published; `status --json` shares the marker's and
// the state's fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/published_files.h"

namespace korvat::ctl {

// A JSON string. Text may hold any bytes: control characters are escaped,
// and bytes that are not UTF-8 become U+FFFD, so the output is valid JSON
// whatever they hold.
std::string json_string(const std::string& s);

// The marker's fields as JSON members, each led by ", ": run (a string of
// its decimal digits: it is above 2^53), cycle, tick, slots_tick,
// state_tick and bits_tick (null for none) and pid (null from a daemon that
// names none).
std::string marker_json_members(const korvat_marker& m);

// Every state key in lower case with its value, each led by ", ": words and
// counts as numbers, reals as published, names and texts as strings.
std::string state_json_members(const lattice_state& s);

// What korvatctl read prints of one cycle. slot_text holds the slot files
// read (1..32, or 1..4096), as published; they are left out (null, or no
// SLOT_ lines) when they are not the state file's cycle. skipped, when not
// negative, is how many cycles of the same run were published between the
// previous record and this one (--follow).
struct cycle_record {
  const published_view* view;
  const std::vector<std::string>* slot_text;
  std::int64_t skipped = -1;
};

// One JSON object on one line, ending in a newline.
std::string format_record_json(const cycle_record& r);

// KEY='value' lines: the marker's keys (RUN, CYCLE, TICK, SLOTS_TICK,
// STATE_TICK, BITS_TICK, PID, as the marker writes them; PID empty when it
// names none), the state file's keys, SLOTS_CURRENT (1 or 0) and SLOT_1 ..
// SLOT_n. Every value is single-quoted, a quote in it written '\'', so
// eval assigns exactly the published text, whatever it holds.
std::string format_record_shell(const cycle_record& r);

// Text single-quoted for a POSIX shell.
std::string shell_quoted(const std::string& s);

}  // namespace korvat::ctl
