// The picture `korvatctl watch` shows, as lines of text for a terminal of
// a given size: the D-bits grid, the 32 slot amplitudes as bars, a
// sparkline of R and a strip of lock states over the cycles seen, the
// cycle rate and the state file's age; or a "waiting for the daemon"
// screen saying why there is nothing to show. Pure: the caller puts the
// lines on the terminal.
#pragma once

#include <string>
#include <vector>

#include "ctl/published_files.h"
#include "ctl/watch_history.h"

namespace korvat::ctl {

inline constexpr int WATCH_MIN_COLS = 80;
inline constexpr int WATCH_MIN_ROWS = 24;

struct watch_input {
  std::string state_path;
  std::string slots_dir;
  const published_view* view = nullptr;  // null: nothing readable to show
  std::string problem;                   // why, when view is null
  double now = 0.0;                      // seconds since the epoch
  double max_age_seconds = 60.0;
  const watch_history* history = nullptr;
  bool utf8 = true;  // block and box characters, or plain ASCII
};

// rows lines, each at most cols columns wide (one column per character).
std::vector<std::string> render_watch(const watch_input& in, int rows, int cols);

}  // namespace korvat::ctl
