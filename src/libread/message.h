// A one-line message built into a fixed buffer, so that a failure is told
// in words without allocating: appends are cut at the buffer's end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace korvat::read {

class message {
 public:
  message(char* buf, std::size_t size) : buf_(buf), size_(size) { clear(); }

  void clear() {
    len_ = 0;
    if (size_) buf_[0] = '\0';
  }

  message& operator<<(std::string_view s) {
    for (const char c : s) {
      if (len_ + 1 >= size_) break;
      buf_[len_++] = c;
    }
    if (size_) buf_[len_] = '\0';
    return *this;
  }

  message& operator<<(const char* s) { return *this << std::string_view(s); }

  // printf into what is left of the buffer.
  template <typename... A>
  message& printf(const char* format, A... args) {
    if (len_ + 1 < size_) {
      const int n = std::snprintf(buf_ + len_, size_ - len_, format, args...);
      if (n > 0) {
        const std::size_t end = len_ + static_cast<std::size_t>(n);
        len_ = end < size_ ? end : size_ - 1;
      }
    }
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
  char* buf_;
  std::size_t size_;
  std::size_t len_ = 0;
};

}  // namespace korvat::read
