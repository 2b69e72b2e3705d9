#include "driver/log.h"

#include <unistd.h>

#include <cstdarg>
#include <string_view>

#include "base/text_builder.h"
#include "base/write_all.h"
#include "driver/journal_stream.h"

namespace korvat {

namespace {

constexpr std::string_view PREFIX = "[korvat] ";
constexpr std::string_view FATAL = "FATAL: ";
// The journal's priority prefixes for an error (LOG_ERR) and a warning
// (LOG_WARNING).
constexpr std::string_view JOURNAL_ERROR = "<3>";
constexpr std::string_view JOURNAL_WARNING = "<4>";

// The priority prefix, only when standard error is the journal.
std::string_view in_journal(std::string_view priority) {
  return stderr_is_journal() ? priority : std::string_view();
}

// One line: the priority, the prefix, the level, the formatted text and a
// newline, in one write.
void write_line(std::string_view priority, std::string_view level, const char* fmt, va_list args) {
  char text[LOG_LINE_MAX];
  text_builder line(text, sizeof text);
  line << priority << PREFIX << level;
  line.vprintf(fmt, args);
  text[line.size()] = '\n';  // in the terminator's place
  write_all(STDERR_FILENO, text, line.size() + 1);
}

}  // namespace

void log_line(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line({}, {}, fmt, args);
  va_end(args);
}

void log_warning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(in_journal(JOURNAL_WARNING), {}, fmt, args);
  va_end(args);
}

void log_fatal(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_line(in_journal(JOURNAL_ERROR), FATAL, fmt, args);
  va_end(args);
}

}  // namespace korvat
