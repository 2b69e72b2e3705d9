// Log lines on standard error: "[korvat] " + the formatted text, written in
// one call so lines never interleave. A failed write is ignored.
#pragma once

namespace korvat {

[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);

// A FATAL line, as log_line; when standard error is the journal's stream it
// is led by "<3>", the journal's error priority, which the journal removes:
// the stored text is the same, and on a terminal nothing changes.
[[gnu::format(printf, 1, 2)]] void log_fatal(const char* fmt, ...);

}  // namespace korvat
