// Log lines on standard error: "[korvat] ", the formatted text and a
// newline, written in one call so lines never interleave. Callers give the
// text alone; the log adds the prefix and the newline. A line is built on
// the stack, never on the heap: one longer than LOG_LINE_MAX is cut there,
// its newline kept. A failed write is ignored.
//
// When standard error is the journal's stream, a failure line is led by
// the journal's priority ("<4>" warning, "<3>" error), which the journal
// reads and removes: the stored text is the same, `journalctl -p warning`
// finds it, and on a terminal or in a file nothing changes.
#pragma once

#include <cstddef>

namespace korvat {

// Room for a line with a few paths at their longest, newline included.
inline constexpr std::size_t LOG_LINE_MAX = 16384;

// A line that tells what the daemon does.
[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);

// A line that tells of a failure the daemon lives with: a file not written,
// a checkpoint refused or set aside, a setting not honoured.
[[gnu::format(printf, 1, 2)]] void log_warning(const char* fmt, ...);

// A FATAL line, "[korvat] FATAL: " and the text, at the error priority: the
// daemon stops after it.
[[gnu::format(printf, 1, 2)]] void log_fatal(const char* fmt, ...);

}  // namespace korvat
