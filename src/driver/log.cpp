#include "driver/log.h"

#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/journal_stream.h"

namespace korvat {

namespace {

constexpr char PREFIX[] = "[korvat] ";
// The journal's priority prefix for an error (LOG_ERR), which the journal
// reads and removes: the line it stores is the same text.
constexpr char JOURNAL_ERROR_PREFIX[] = "<3>[korvat] ";

// One line: prefix, then the formatted text, in one write.
void write_line(const char* prefix, const char* fmt, va_list args) {
  const std::size_t prefix_len = std::strlen(prefix);
  char small[512];
  std::memcpy(small, prefix, prefix_len);

  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small + prefix_len, sizeof(small) - prefix_len, fmt, args);

  if (n >= 0 && static_cast<std::size_t>(n) < sizeof(small) - prefix_len) {
    write_all(STDERR_FILENO, small, prefix_len + static_cast<std::size_t>(n));  // else dropped
  } else if (n >= 0) {  // a line longer than the buffer (a very long slots path)
    std::string line(prefix_len + static_cast<std::size_t>(n) + 1, '\0');
    std::memcpy(line.data(), prefix, prefix_len);
    std::vsnprintf(line.data() + prefix_len, static_cast<std::size_t>(n) + 1, fmt, again);
    write_all(STDERR_FILENO, line.data(), prefix_len + static_cast<std::size_t>(n));
  }
  va_end(again);
}

}  // namespace

void log_line(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(PREFIX, fmt, args);
  va_end(args);
}

void log_fatal(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(stderr_is_journal() ? JOURNAL_ERROR_PREFIX : PREFIX, fmt, args);
  va_end(args);
}

}  // namespace korvat
