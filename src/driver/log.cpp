#include "driver/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvat {

namespace {

constexpr char PREFIX[] = "[korvat] ";
constexpr std::size_t PREFIX_LEN = sizeof(PREFIX) - 1;

void write_all(const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written is dropped
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void log_line(const char* fmt, ...) {
  char small[512];
  std::memcpy(small, PREFIX, PREFIX_LEN);

  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small + PREFIX_LEN, sizeof(small) - PREFIX_LEN, fmt, args);
  va_end(args);

  if (n >= 0 && static_cast<std::size_t>(n) < sizeof(small) - PREFIX_LEN) {
    write_all(small, PREFIX_LEN + static_cast<std::size_t>(n));
  } else if (n >= 0) {  // a line longer than the buffer (a very long slots path)
    std::string line(PREFIX_LEN + static_cast<std::size_t>(n) + 1, '\0');
    std::memcpy(line.data(), PREFIX, PREFIX_LEN);
    std::vsnprintf(line.data() + PREFIX_LEN, static_cast<std::size_t>(n) + 1, fmt, again);
    write_all(line.data(), PREFIX_LEN + static_cast<std::size_t>(n));
  }
  va_end(again);
}

}  // namespace korvat
