// A directory held from its check (base/held_directory.h): a path that
// later leads elsewhere is seen, whichever way it was swapped, and what is
// written through the descriptor stays in the held directory.
#include "base/held_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace korvat {
namespace {

namespace fs = std::filesystem;

TEST(HeldDirectory, PathLeadingElsewhereAfterTheCheckIsSeenAndNeverFollowed) {
  const struct {
    const char* name;
    std::function<void(const test::temp_dir&)> swap;  // turns d/dir into something else
    int err;                                          // what check() says afterwards
  } cases[] = {
      {"untouched", [](const test::temp_dir&) {}, 0},
      {"renamed away, another made in its place",
       [](const test::temp_dir& d) {
         fs::rename(d.file("dir"), d.file("old"));
         fs::create_directory(d.file("dir"));
       },
       ESTALE},
      {"renamed away, a symlink to another directory in its place",
       [](const test::temp_dir& d) {
         fs::rename(d.file("dir"), d.file("old"));
         fs::create_directory(d.file("elsewhere"));
         fs::create_directory_symlink(d.file("elsewhere"), d.file("dir"));
       },
       ESTALE},
      {"renamed away, a regular file in its place",
       [](const test::temp_dir& d) {
         fs::rename(d.file("dir"), d.file("old"));
         test::write_file(d.file("dir"), "x");
       },
       ESTALE},
      {"renamed away, nothing in its place",
       [](const test::temp_dir& d) { fs::rename(d.file("dir"), d.file("old")); }, ENOENT},
      {"removed", [](const test::temp_dir& d) { fs::remove_all(d.file("dir")); }, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir d;
    fs::create_directory(d.file("dir"));
    held_directory h;
    ASSERT_EQ(h.open(d.file("dir")), 0);
    EXPECT_EQ(h.check(), 0);
    c.swap(d);
    EXPECT_EQ(h.check(), c.err);
    EXPECT_TRUE(h.held());

    // A file made through the descriptor lands in the held directory, or
    // nowhere when it is gone, never in what the path leads to now.
    const int fd = ::openat(h.fd(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    const bool moved = fs::exists(d.file("old"));
    EXPECT_EQ(fd >= 0, c.err == 0 || moved);
    EXPECT_EQ(fs::exists(d.file("dir/f")), c.err == 0);
    EXPECT_FALSE(fs::exists(d.file("elsewhere/f")));
    if (moved) {
      EXPECT_TRUE(fs::exists(d.file("old/f")));
    }
  }
}

// A directory reached through a symlink is the one the link leads to, and
// stays so while the link does; re-pointed, it no longer is.
TEST(HeldDirectory, SymlinkedPathIsTheDirectoryItLeadsTo) {
  test::temp_dir d;
  fs::create_directory(d.file("a"));
  fs::create_directory(d.file("b"));
  fs::create_directory_symlink(d.file("a"), d.file("link"));
  held_directory h;
  ASSERT_EQ(h.open(d.file("link") + "/."), 0);
  EXPECT_EQ(h.check(), 0);
  fs::remove(d.file("link"));
  fs::create_directory_symlink(d.file("b"), d.file("link"));
  EXPECT_EQ(h.check(), ESTALE);
  fs::remove(d.file("link"));
  fs::create_directory_symlink(d.file("a"), d.file("link"));
  EXPECT_EQ(h.check(), 0) << "back where it was";
}

TEST(HeldDirectory, MountedOverIsAnotherDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  test::temp_dir d;
  fs::create_directory(d.file("dir"));
  held_directory h;
  ASSERT_EQ(h.open(d.file("dir")), 0);
  if (::mount("tmpfs", d.file("dir").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  EXPECT_EQ(h.check(), ESTALE);
  ::umount2(d.file("dir").c_str(), MNT_DETACH);
  EXPECT_EQ(h.check(), 0);
}

TEST(HeldDirectory, WhatCannotBeOpenedIsNotHeld) {
  test::temp_dir d;
  test::write_file(d.file("file"), "x");
  held_directory h;
  EXPECT_EQ(h.open(d.file("missing")), ENOENT);
  EXPECT_EQ(h.open(d.file("file")), ENOTDIR);
  EXPECT_FALSE(h.held());
  EXPECT_EQ(h.fd(), -1);
  EXPECT_EQ(h.check(), EBADF);

  // Moved, the descriptor goes with the new owner and is closed once.
  ASSERT_EQ(h.open(d.path().string()), 0);
  held_directory other = std::move(h);
  EXPECT_FALSE(h.held());
  EXPECT_EQ(other.check(), 0);
  const int fd = other.fd();
  other.close();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed";
}

}  // namespace
}  // namespace korvat
