// "KEY=value\n" lines formatted into a fixed buffer, the way the state file
// and the cycle marker are made. Their buffers hold every line with every
// number at its widest, so nothing is ever cut; were a buffer too small,
// the text would stop at its end, terminated.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "base/text_builder.h"

namespace korvat {

struct key_value_lines {
  text_builder text;

  key_value_lines(char* buf, std::size_t size) : text(buf, size) {}

  // "KEY=value\n", the value formatted by fmt.
  [[gnu::format(printf, 3, 4)]] void line(std::string_view key, const char* fmt, ...) {
    text << key << '=';
    va_list args;
    va_start(args, fmt);
    text.vprintf(fmt, args);
    va_end(args);
    text << '\n';
  }

  std::size_t size() const { return text.size(); }
};

}  // namespace korvat
