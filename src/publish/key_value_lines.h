// "KEY=value\n" lines formatted into a fixed buffer, the way the state file
// and the cycle marker are made. Their buffers hold every line with every
// number at its widest, so nothing is ever cut; were a buffer too small,
// the text would stop at its end, terminated.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace korvat {

struct key_value_lines {
  char* data;
  std::size_t size;
  std::size_t len = 0;

  void vappend(const char* fmt, va_list args) {
    if (size == 0) return;
    const int n = std::vsnprintf(data + len, size - len, fmt, args);
    if (n > 0) len = std::min(len + static_cast<std::size_t>(n), size - 1);
  }
  [[gnu::format(printf, 2, 3)]] void append(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vappend(fmt, args);
    va_end(args);
  }
  // "KEY=value\n", the value formatted by fmt.
  [[gnu::format(printf, 3, 4)]] void line(std::string_view key, const char* fmt, ...) {
    append("%.*s=", static_cast<int>(key.size()), key.data());
    va_list args;
    va_start(args, fmt);
    vappend(fmt, args);
    va_end(args);
    append("\n");
  }
};

}  // namespace korvat
