// The check of --checkpoint and --metrics at start (path_checks.cpp):
// against the daemon's own files, by directory entry rather than by text,
// and against what is not a regular file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/path_checks.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// Paths that lead to one directory entry compare equal however they are
// spelt, and "link/.." goes where the kernel goes: into the link's parent.
TEST(PathChecks, CollisionsAreFoundThroughDotsSlashesAndLinks) {
  // Only directories and links are created here. The state file and the cycle marker never exist,
  // so a collision has to be found from where a path leads, not by comparing two existing files.
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run/lattice/sub");
  std::filesystem::create_directories(d.path() / "slots");
  std::filesystem::create_symlink(d.file("run/lattice/state"), d.path() / "to-state");
  // A relative target is resolved from the directory that holds the link, so this leads to the
  // slots directory beside it.
  std::filesystem::create_symlink("slots", d.path() / "slots-link");
  // The link ends in run/lattice/sub, so "into-lattice/../state" is run/lattice/state. Cancelling
  // "into-lattice/.." as text would give a state file in the temporary directory instead and miss
  // the collision.
  std::filesystem::create_symlink(d.file("run/lattice/sub"), d.path() / "into-lattice");
  // Named strings keep the c_str() pointers passed to fixed valid for the whole loop.
  const std::string dir = d.file("run/lattice"), state = d.file("run/lattice/state"),
                    marker = d.file("run/lattice/cycle");
  // The bit word lies in a directory that does not exist, yet naming the same path must still be
  // reported. No lock path is passed in, though run/lattice/lock must be reported too.
  const published_paths fixed{dir.c_str(), state.c_str(), marker.c_str(), "/nonexistent/bits"};

  const struct {
    const char* checkpoint;
    const char* metrics;
    const char* names;  // part of the line, or "" when the paths are apart
  } cases[] = {
      {"run/lattice/state", "", "collides with the state file"},
      {"run/./lattice//../lattice/state", "", "collides with the state file"},
      {"to-state", "", "collides with the state file"},
      {"into-lattice/../state", "", "collides with the state file"},
      {"", "into-lattice/../cycle", "collides with the cycle marker"},
      {"run/lattice/lock", "", "collides with the instance lock"},
      {"", "/nonexistent/bits", "collides with the bit word"},
      {"slots/7", "", "collides with the slots directory"},
      {"slots-link/x", "", "collides with the slots directory"},
      {"c", "./c", "--metrics ./c collides with --checkpoint c"},
      {"into-lattice/c", "run/lattice/sub/c", "collides with --checkpoint"},
      {"c", "m", ""},
      {"run/lattice/c", "run/lattice/m", ""},
      {"into-lattice/state", "", ""},  // run/lattice/sub/state
      {"slots2/c", "", ""},
  };
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The rows use relative paths, which resolve against the working directory. That is shared by
  // the whole process, so the old one is kept and put back after the loop; the loop uses EXPECT,
  // not ASSERT, so a failed row cannot return before that.
  std::filesystem::current_path(d.path());
  for (const auto& c : cases) {
    run_config cfg;
    // Anything below this directory collides, as slots/7 does, but slots2/c does not: sharing
    // leading characters is not enough.
    cfg.slots_dir = d.file("slots");
    cfg.checkpoint_path = c.checkpoint;
    cfg.metrics_path = c.metrics;
    const std::string line = find_path_collision(cfg, fixed);
    if (*c.names == '\0')
      EXPECT_EQ(line, "") << c.checkpoint << " " << c.metrics;
    else
      EXPECT_NE(line.find(c.names), std::string::npos)
          << c.checkpoint << " " << c.metrics << ": " << line;
  }
  std::filesystem::current_path(cwd);
}

TEST(PathChecks, OnlyRegularFilesOrNothingMayBeReplaced) {
  test::temp_dir d;
  test::write_file(d.file("regular"), "x");
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(d.path() / "dir");
  std::filesystem::create_symlink("/dev/null", d.path() / "to-null");
  std::filesystem::create_symlink("regular", d.path() / "to-regular");
  std::filesystem::create_symlink("gone", d.path() / "dangling");
  std::filesystem::create_symlink(d.file("regular") + "/.", d.path() / "to-dot");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = d.file("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    std::string path;
    const char* refusal;  // part of the line, or "" when it may be replaced
  } cases[] = {
      {"/dev/null", "is a character device"},
      {d.file("to-null"), "is a character device"},
      {d.file("fifo"), "is a FIFO"},
      {d.file("dir"), "is a directory"},
      {d.file("dir") + "/.", "is a directory"},
      // Names only a directory can have, whatever stands there.
      {d.file("regular") + "/.", "names a directory"},
      {d.file("regular") + "/", "names a directory"},
      {d.file("regular") + "/..", "names a directory"},
      {d.file("missing") + "/", "names a directory"},
      {d.file("missing") + "/.", "names a directory"},
      {d.file("to-dot"), "names a directory"},
      {d.file("sock"), "is a socket"},
      {d.file("regular"), ""},
      {d.file("to-regular"), ""},
      {d.file("dangling"), ""},
      {d.file("missing"), ""},
  };
  for (const auto& c : cases)
    for (const bool as_metrics : {false, true}) {
      run_config cfg;
      (as_metrics ? cfg.metrics_path : cfg.checkpoint_path) = c.path;
      const std::string line = find_non_regular_file(cfg);
      if (*c.refusal == '\0') {
        EXPECT_EQ(line, "") << c.path;
      } else {
        EXPECT_NE(line.find(c.refusal), std::string::npos) << c.path << ": " << line;
        EXPECT_EQ(line.rfind(as_metrics ? "--metrics " : "--checkpoint ", 0), 0u) << line;
      }
    }
  ::close(sock);
}

// A directory held open is judged by what it is, not by where its path
// leads now: one swapped for a link into the state directory after it was
// held stays apart, and one held there is found whatever its path says.
TEST(PathChecks, HeldDirectoryIsJudgedByItsIdentity) {
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run/lattice");
  std::filesystem::create_directories(d.path() / "slots");
  std::filesystem::create_directories(d.path() / "m");
  std::filesystem::create_directory_symlink(d.file("run/lattice"), d.path() / "to-run");
  const std::string dir = d.file("run/lattice"), state = d.file("run/lattice/state"),
                    marker = d.file("run/lattice/cycle");
  const published_paths fixed{dir.c_str(), state.c_str(), marker.c_str(), "/nonexistent/bits"};
  run_config cfg;
  cfg.slots_dir = d.file("slots");
  cfg.checkpoint_path = d.file("m/c");

  const struct {
    const char* dir;   // held
    const char* name;  // the file's name in it
    const char* names;
  } cases[] = {
      {"m", "state", ""},
      {"m", "c", "collides with --checkpoint"},
      {"to-run", "state", "collides with the state file"},
      {"run/lattice", "cycle", "collides with the cycle marker"},
      {"run/lattice", "korvat.prom", ""},
      {"slots", "korvat.prom", "collides with the slots directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + "/" + c.name);
    held_directory h;
    ASSERT_EQ(h.open(d.file(c.dir)), 0);
    const std::string given = d.file(c.dir) + "/" + c.name;
    const std::string line = find_held_collision(cfg, fixed, "--metrics", given, h, c.name);
    if (*c.names == '\0') {
      EXPECT_EQ(line, "");
    } else {
      EXPECT_NE(line.find(c.names), std::string::npos) << line;
      EXPECT_EQ(line.rfind("--metrics " + given + " collides with ", 0), 0u) << line;
    }
  }

  // Held, then its path re-pointed: the verdict stays the held directory's.
  held_directory m, run;
  ASSERT_EQ(m.open(d.file("m")), 0);
  ASSERT_EQ(run.open(d.file("to-run")), 0);
  std::filesystem::rename(d.path() / "m", d.path() / "m.old");
  std::filesystem::create_directory_symlink(d.file("run/lattice"), d.path() / "m");
  std::filesystem::remove(d.path() / "to-run");
  std::filesystem::create_directory_symlink(d.file("slots"), d.path() / "to-run");
  EXPECT_EQ(find_held_collision(cfg, fixed, "--metrics", d.file("m/state"), m, "state"), "");
  EXPECT_NE(find_held_collision(cfg, fixed, "--metrics", d.file("to-run/state"), run, "state")
                .find("collides with the state file"),
            std::string::npos);
}
}  // namespace
}  // namespace korvat
