// Log lines on standard error: the log adds the prefix, "FATAL: " to a
// FATAL line, and the newline. A FATAL line carries the journal's error
// priority "<3>", a warning its warning priority "<4>", exactly when
// standard error is the stream JOURNAL_STREAM names, and each is the plain
// line everywhere else; ordinary lines never carry one. A line up to the
// logger's bound comes out whole, and a longer one is cut there, still one
// line.
#include "driver/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/allocation_count.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

std::string stream_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// What write_lines(path) writes to a standard error redirected to the file path.
template <typename F>
std::string captured(const test::temp_dir& d, F write_lines) {
  const std::string path = d.file("stderr");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  write_lines(path);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  return test::read_file(path).value_or("<unreadable>");
}

// What the three kinds of line write, with JOURNAL_STREAM set to journal
// (unset when null).
std::string logged(const test::temp_dir& d, const char* journal) {
  return captured(d, [journal](const std::string& path) {
    const std::string value = journal == nullptr                 ? ""
                              : std::string(journal) == "<self>" ? stream_of(path)
                                                                 : journal;
    if (journal == nullptr)
      ::unsetenv("JOURNAL_STREAM");
    else
      ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    log_fatal("alloc (GRID=%d)", 64);
    log_warning("cycle marker %s not written: %s", "/run/lattice/cycle", "No space left on device");
    log_line("stopped step=%d writes=%d", 0, 0);
    ::unsetenv("JOURNAL_STREAM");
  });
}

TEST(Log, FatalAndWarningLinesCarryTheirPriorityOnlyInTheJournal) {
  test::temp_dir d;
  const std::string fatal = "[korvat] FATAL: alloc (GRID=64)\n";
  const std::string warning =
      "[korvat] cycle marker /run/lattice/cycle not written: No space left on device\n";
  const std::string line = "[korvat] stopped step=0 writes=0\n";
  const std::string plain = fatal + warning + line;
  const struct {
    const char* name;
    const char* journal;
    std::string text;
  } cases[] = {
      {"standard error is the journal", "<self>", "<3>" + fatal + "<4>" + warning + line},
      {"no journal", nullptr, plain},
      {"the journal, but standard error redirected", "1:2", plain},
      {"a malformed variable", "journal", plain},
      {"an empty variable", "", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(d, c.journal), c.text) << c.name;
}

// A line with a long path (a long slots path) comes out whole, with its
// newline and without a NUL, up to the logger's bound, for an ordinary
// line and a FATAL one, and without allocating (failure lines are logged
// in the cycle); a longer one is cut at the bound and still ends in its
// newline, and the next line is whole.
TEST(Log, LongLineComesOutWholeUpToTheBound) {
  test::temp_dir d;
  ::unsetenv("JOURNAL_STREAM");
  // "[korvat] Running — " is 21 bytes, "[korvat] FATAL: " 16.
  const std::size_t whole = LOG_LINE_MAX - 1 - 21;
  const std::size_t lengths[] = {489, 490, 491, 495, 496, 4000, whole};
  for (const std::size_t path_len : lengths) {
    const std::string slots = "/" + std::string(path_len - 1, 's');
    int allocations = -1;
    const std::string text = captured(d, [&slots, &allocations](const std::string&) {
      test::count_allocations();
      log_line("Running — %s", slots.c_str());
      log_fatal("%s", slots.c_str());
      log_line("stopped step=%d writes=%d", 0, 0);
      allocations = test::allocations_counted();
    });
    EXPECT_EQ(text, "[korvat] Running — " + slots + "\n[korvat] FATAL: " + slots +
                        "\n[korvat] stopped step=0 writes=0\n")
        << path_len << "-byte path";
    EXPECT_EQ(allocations, 0) << path_len << "-byte path";
  }
  const std::string slots = "/" + std::string(LOG_LINE_MAX, 's');
  const std::string text = captured(d, [&slots](const std::string&) {
    log_line("Running — %s", slots.c_str());
    log_line("stopped step=%d writes=%d", 0, 0);
  });
  const std::string head = "[korvat] Running — ";
  EXPECT_EQ(text, head + slots.substr(0, LOG_LINE_MAX - 1 - head.size()) +
                      "\n[korvat] stopped step=0 writes=0\n");
}

}  // namespace
}  // namespace korvat
