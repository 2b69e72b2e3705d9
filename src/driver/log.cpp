#include "driver/log.h"

#include "base/write_all.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/journal_stream.h"

namespace korvat {

namespace {

constexpr std::string_view PREFIX = "[korvat] ";
constexpr std::string_view FATAL = "FATAL: ";
// The journal's priority prefix for an error (LOG_ERR), which the journal
// reads and removes: the line it stores is the same text.
constexpr std::string_view JOURNAL_ERROR = "<3>";

// What comes before the text: a priority, the prefix and a level.
struct lead {
  char text[32];
  std::size_t len = 0;

  lead(std::string_view priority, std::string_view level) {
    for (const std::string_view part : {priority, PREFIX, level}) {
      if (part.empty()) continue;  // an empty view may have no data at all
      std::memcpy(text + len, part.data(), part.size());
      len += part.size();
    }
  }
};

// One line: the lead, the formatted text and a newline, in one write.
void write_line(const lead& head, const char* fmt, va_list args) {
  char small[512];
  std::memcpy(small, head.text, head.len);

  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small + head.len, sizeof(small) - head.len, fmt, args);
  const std::size_t len = head.len + static_cast<std::size_t>(n);

  if (n >= 0 && len < sizeof(small)) {  // the newline takes the terminator's place
    small[len] = '\n';
    write_all(STDERR_FILENO, small, len + 1);
  } else if (n >= 0) {  // a line longer than the buffer (a very long slots path)
    std::string line(len + 1, '\0');
    std::memcpy(line.data(), head.text, head.len);
    std::vsnprintf(line.data() + head.len, static_cast<std::size_t>(n) + 1, fmt, again);
    line[len] = '\n';
    write_all(STDERR_FILENO, line.data(), len + 1);
  }  // else dropped
  va_end(again);
}

}  // namespace

void log_line(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(lead({}, {}), fmt, args);
  va_end(args);
}

void log_fatal(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(lead(stderr_is_journal() ? JOURNAL_ERROR : std::string_view(), FATAL), fmt, args);
  va_end(args);
}

}  // namespace korvat
