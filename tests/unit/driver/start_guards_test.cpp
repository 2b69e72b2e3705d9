// What guards a start (single_instance.cpp, path_checks.cpp): the lock that
// keeps a second daemon out and that no other user can hold, its check
// before every publication, and the check of --checkpoint and --metrics
// against the daemon's own files and against what is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/path_checks.h"
#include "driver/single_instance.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SingleInstance, SecondLockIsRefusedAndTheLockFileIsOursAlone) {
  test::temp_dir d;
  const std::string lock = d.file(LOCK_FILE_NAME);
  // A reader probing the directory with a shared lock keeps nobody out.
  const int reader = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
  // A file left there that others may open is replaced by one of ours.
  { test::write_file(lock, ""); }
  ::chmod(lock.c_str(), 0666);

  instance_guard first, second;
  EXPECT_EQ(lock_instance(d.path().c_str(), first), instance_lock::held);
  EXPECT_EQ(stat_of(lock).st_mode & 07777, 0600u);
  EXPECT_EQ(stat_of(lock).st_uid, ::geteuid());
  EXPECT_EQ(lock_instance(d.path().c_str(), second), instance_lock::busy) << "a second daemon";
  EXPECT_EQ(second.fd, -1);
  instance_guard none;
  EXPECT_EQ(lock_instance(d.file("missing").c_str(), none), instance_lock::unavailable);
  ::close(reader);
  ::close(first.fd);
}

TEST(SingleInstance, RemovedDirectoryIsTakenBackUnlessAnotherDaemonHasIt) {
  test::temp_dir d;
  const std::string dir = d.file("lattice");
  std::filesystem::create_directory(dir);
  instance_guard running;
  ASSERT_EQ(lock_instance(dir.c_str(), running), instance_lock::held);
  EXPECT_EQ(check_instance(dir.c_str(), running), instance_check::ours);

  std::filesystem::remove_all(dir);  // an operator's clean-up
  EXPECT_EQ(check_instance(dir.c_str(), running), instance_check::retaken);
  EXPECT_EQ(check_instance(dir.c_str(), running), instance_check::ours);
  instance_guard second;
  EXPECT_EQ(lock_instance(dir.c_str(), second), instance_lock::busy) << "the taken-back lock";

  // Replaced by a directory in which a second daemon took the lock first.
  std::filesystem::rename(dir, d.file("old"));
  std::filesystem::create_directory(dir);
  ASSERT_EQ(lock_instance(dir.c_str(), second), instance_lock::held);
  EXPECT_EQ(check_instance(dir.c_str(), running), instance_check::lost);

  instance_guard unguarded;  // a daemon that never had the lock stays so
  EXPECT_EQ(check_instance(d.file("nowhere").c_str(), unguarded), instance_check::unavailable);
  EXPECT_FALSE(std::filesystem::exists(d.file("nowhere")));
  ::close(running.fd);
  ::close(second.fd);
}

// Paths that lead to one directory entry compare equal however they are
// spelt, and "link/.." goes where the kernel goes: into the link's parent.
TEST(PathChecks, CollisionsAreFoundThroughDotsSlashesAndLinks) {
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run/lattice/sub");
  std::filesystem::create_directories(d.path() / "slots");
  std::filesystem::create_symlink(d.file("run/lattice/state"), d.path() / "to-state");
  std::filesystem::create_symlink("slots", d.path() / "slots-link");
  std::filesystem::create_symlink(d.file("run/lattice/sub"), d.path() / "into-lattice");
  const std::string dir = d.file("run/lattice"), state = d.file("run/lattice/state"),
                    marker = d.file("run/lattice/cycle");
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
  std::filesystem::current_path(d.path());
  for (const auto& c : cases) {
    run_config cfg;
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

}  // namespace
}  // namespace korvat
