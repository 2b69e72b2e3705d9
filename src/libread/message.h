// A one-line message built into a fixed buffer, so that a failure is told
// in words without allocating: appends are cut at the buffer's end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "base/text_builder.h"

namespace korvat::read {

class message {
 public:
  message(char* buf, std::size_t size) : text_(buf, size) {}

  void clear() { text_.clear(); }

  message& operator<<(std::string_view s) {
    text_ << s;
    return *this;
  }

  message& operator<<(const char* s) { return *this << std::string_view(s); }

  // printf into what is left of the buffer.
  [[gnu::format(printf, 2, 3)]] message& printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    text_.vprintf(format, args);
    va_end(args);
    return *this;
  }

  // A value shown in a message: quoted, cut short, unprintable bytes escaped.
  message& quoted(std::string_view v) {
    *this << "'";
    std::size_t shown = 0;
    for (const char ch : v) {
      if (++shown > 40) {
        *this << "...";
        break;
      }
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c < 0x7F)
        *this << std::string_view(&ch, 1);
      else
        printf("\\x%02X", c);
    }
    return *this << "'";
  }

 private:
  text_builder text_;
};

}  // namespace korvat::read
