// Log lines on standard error: the log adds the prefix, "FATAL: " to a
// FATAL line, and the newline. A FATAL line carries the journal's error
// priority "<3>" exactly when standard error is the stream JOURNAL_STREAM
// names, and is the plain line everywhere else; ordinary lines never do.
// A line of any length comes out whole.
#include "driver/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

// What the two kinds of line write, with JOURNAL_STREAM set to journal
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
    log_line("stopped step=%d writes=%d", 0, 0);
    ::unsetenv("JOURNAL_STREAM");
  });
}

TEST(Log, FatalLineCarriesTheErrorPriorityOnlyInTheJournal) {
  test::temp_dir d;
  const std::string plain = "[korvat] FATAL: alloc (GRID=64)\n[korvat] stopped step=0 writes=0\n";
  const struct {
    const char* name;
    const char* journal;
    std::string text;
  } cases[] = {
      {"standard error is the journal", "<self>", "<3>" + plain},
      {"no journal", nullptr, plain},
      {"the journal, but standard error redirected", "1:2", plain},
      {"a malformed variable", "journal", plain},
      {"an empty variable", "", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(d, c.journal), c.text) << c.name;
}

// A line longer than the logger's stack buffer (a long slots path) comes
// out whole, with its newline and without a NUL, on either side of the
// length where it stops fitting, for an ordinary line (490/491) and a
// FATAL one (495/496).
TEST(Log, LongLineComesOutWhole) {
  test::temp_dir d;
  ::unsetenv("JOURNAL_STREAM");
  for (const std::size_t path_len : {489u, 490u, 491u, 495u, 496u, 4000u}) {
    const std::string slots = "/" + std::string(path_len - 1, 's');
    const std::string text = captured(d, [&slots](const std::string&) {
      log_line("Running — %s", slots.c_str());
      log_fatal("%s", slots.c_str());
      log_line("stopped step=%d writes=%d", 0, 0);
    });
    EXPECT_EQ(text, "[korvat] Running — " + slots + "\n[korvat] FATAL: " + slots +
                        "\n[korvat] stopped step=0 writes=0\n")
        << path_len << "-byte path";
  }
}

}  // namespace
}  // namespace korvat
