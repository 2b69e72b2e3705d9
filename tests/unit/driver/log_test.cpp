// Log lines on standard error: a FATAL line carries the journal's error
// priority "<3>" exactly when standard error is the stream JOURNAL_STREAM
// names, and is the plain line everywhere else; ordinary lines never do.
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

// What the two kinds of line write to a standard error redirected to a file,
// with JOURNAL_STREAM set to journal (unset when null).
std::string logged(const test::temp_dir& d, const char* journal) {
  const std::string path = d.file("stderr");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  const std::string value = journal == nullptr                 ? ""
                            : std::string(journal) == "<self>" ? stream_of(path)
                                                               : journal;
  if (journal == nullptr)
    ::unsetenv("JOURNAL_STREAM");
  else
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
  log_fatal("FATAL: alloc (GRID=%d)\n", 64);
  log_line("stopped step=%d writes=%d\n", 0, 0);
  ::unsetenv("JOURNAL_STREAM");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  return test::read_file(path).value_or("<unreadable>");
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

}  // namespace
}  // namespace korvat
