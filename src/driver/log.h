// Log lines on standard error: "[korvat] " + the formatted text, written in
// one call so lines never interleave. A failed write is ignored.
#pragma once

namespace korvat {

[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);

}  // namespace korvat
