// The lock that keeps a second daemon out and that no other user can hold
// (single_instance.cpp), and its check before every publication.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
}  // namespace
}  // namespace korvat
