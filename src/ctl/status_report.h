// What `korvatctl status` prints about one look at the published files: a
// one-screen summary for people, or one JSON object for scripts. Both are
// formatted without the locale (a full stop as the decimal point always).
#pragma once

#include <string>

#include "ctl/published_files.h"

namespace korvat::ctl {

struct status_context {
  std::string state_path;
  std::string slots_dir;
  double max_age_seconds;  // older than this, the state file counts as stale
};

inline bool is_stale(const published_view& v, const status_context& c) {
  return v.age_seconds > c.max_age_seconds;
}

// The summary: tick and step, lock state, R and Ψ, bases, the D-bits word
// in hex and as an 8×4 grid beside the slot amplitudes, and the file's age,
// led by a warning line when it is stale; slots that are not the state
// file's cycle (stale or mixed) are not shown, and a warning says so. Fits
// 80 columns.
std::string format_status_text(const published_view& v, const status_context& c);

// One JSON object: every state key in lower case with its value (words and
// counts as numbers, reals as published, names as strings), the 32 slot
// amplitudes (null when they are not the state file's cycle's), the tick
// of the last cycle that published all slot files, the paths, the age and
// whether it is stale. Always valid JSON, whatever bytes the paths hold.
// Ends in a newline.
std::string format_status_json(const published_view& v, const status_context& c);

}  // namespace korvat::ctl
