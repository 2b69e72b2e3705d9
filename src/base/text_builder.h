// Text built into a fixed buffer that the caller owns: printf-formatted
// parts (checked by the compiler against their format), plain text and
// locale-free numbers, one after another, never past the buffer's end and
// never allocating. Every writer of a line or a file of the daemon and of
// the reading library builds its text with it. Depends on nothing of ours.
//
// The text is always terminated. A part that does not fit is cut at the
// buffer's end (a printf part as snprintf cuts it, a number is left out
// whole) and the builder remembers it was cut; the daemon's buffers are
// sized so that its own files never are.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace korvat {

class text_builder {
 public:
  // A buffer of size bytes, size > 0: the text and its terminator.
  text_builder(char* buf, std::size_t size) : buf_(buf), size_(size) { clear(); }

  void clear() {
    len_ = 0;
    cut_ = false;
    if (size_) buf_[0] = '\0';
  }

  [[gnu::format(printf, 2, 0)]] text_builder& vprintf(const char* format, va_list args) {
    if (size_ == 0) return *this;
    const int n = std::vsnprintf(buf_ + len_, size_ - len_, format, args);
    if (n < 0) {  // an encoding error: the part is left out
      buf_[len_] = '\0';
      cut_ = true;
    } else if (len_ + static_cast<std::size_t>(n) >= size_) {
      len_ = size_ - 1;
      cut_ = true;
    } else {
      len_ += static_cast<std::size_t>(n);
    }
    return *this;
  }

  [[gnu::format(printf, 2, 3)]] text_builder& printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    return *this;
  }

  text_builder& operator<<(std::string_view s) {
    std::size_t n = s.size();
    if (size_ == 0) return *this;
    if (n > size_ - 1 - len_) {
      n = size_ - 1 - len_;
      cut_ = true;
    }
    if (n > 0) s.copy(buf_ + len_, n);  // an empty view may have no data at all
    len_ += n;
    buf_[len_] = '\0';
    return *this;
  }

  text_builder& operator<<(const char* s) { return *this << std::string_view(s); }
  text_builder& operator<<(char c) { return *this << std::string_view(&c, 1); }

  // A number as std::to_chars writes it, in the POSIX form whatever the
  // locale: an integer in decimal, a floating-point number in the shortest
  // text that reads back as the same value.
  template <typename T>
  text_builder& number(T v) {
    if (size_ == 0) return *this;
    const auto r = std::to_chars(buf_ + len_, buf_ + size_ - 1, v);
    if (r.ec == std::errc{})
      len_ = static_cast<std::size_t>(r.ptr - buf_);
    else
      cut_ = true;
    buf_[len_] = '\0';
    return *this;
  }

  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }
  std::string_view view() const { return {buf_, len_}; }
  // Whether a part was cut or left out.
  bool cut() const { return cut_; }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t len_ = 0;
  bool cut_ = false;
};

}  // namespace korvat
