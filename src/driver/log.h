// Log lines on standard error: "[korvat] ", the formatted text and a
// newline, written in one call so lines never interleave. Callers give the
// text alone; the log adds the prefix and the newline. A failed write is
// ignored.
#pragma once

namespace korvat {

[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);

// A FATAL line: "[korvat] FATAL: ", the text and a newline. When standard
// error is the journal's stream it is led by "<3>", the journal's error
// priority, which the journal removes: the stored text is the same, and on
// a terminal nothing changes.
[[gnu::format(printf, 1, 2)]] void log_fatal(const char* fmt, ...);

}  // namespace korvat
