// The inotify wake-up of the live view: a state file renamed into place or
// rewritten wakes it, other files in the directory do not, a directory
// that appears only later (or goes and comes back) is still followed, and
// so is another directory put in place of the one watched.
#include "ctl/state_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace korvat::ctl {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const char* text) { std::ofstream(p) << text; }

// Waits briefly for events, then consumes them.
bool woken(state_watch& w) {
  pollfd p{w.fd(), POLLIN, 0};
  ::poll(&p, 1, 1000);
  return w.consume();
}

TEST(StateWatch, WakesForTheStateFileOnly) {
  test::temp_dir d;
  const fs::path dir = d.path() / "lattice";
  fs::create_directory(dir);
  state_watch w((dir / "state").string());
  ASSERT_GE(w.fd(), 0);
  EXPECT_FALSE(w.consume());

  write(dir / ".korvat-tmp.1.one", "x\n");
  fs::rename(dir / ".korvat-tmp.1.one", dir / "state");
  EXPECT_TRUE(woken(w)) << "renamed into place";
  write(dir / "state", "y\n");
  EXPECT_TRUE(woken(w)) << "rewritten in place";
  write(dir / "other", "z\n");
  EXPECT_FALSE(woken(w)) << "another file";
}

TEST(StateWatch, FollowsADirectoryThatAppearsLaterOrComesBack) {
  test::temp_dir d;
  const fs::path dir = d.path() / "run" / "lattice";
  state_watch w((dir / "state").string());
  ASSERT_GE(w.fd(), 0);
  EXPECT_FALSE(w.consume());

  fs::create_directory(d.path() / "run");
  EXPECT_TRUE(woken(w)) << "a directory on the way appeared";
  fs::create_directory(dir);
  EXPECT_TRUE(woken(w)) << "the state file's directory appeared";
  write(dir / "state", "x\n");
  EXPECT_TRUE(woken(w)) << "the first state file";

  fs::remove_all(d.path() / "run");
  EXPECT_TRUE(woken(w)) << "the directory went";
  fs::create_directories(dir);
  while (woken(w)) {
  }
  write(dir / "state", "y\n");
  EXPECT_TRUE(woken(w)) << "the state file in the new directory";
}

// Another directory at the state directory's path, made before any event of
// the old one is read or with none to read (an ancestor renamed): the next
// look at the path tells it by its device and inode, and the watch moves.
TEST(StateWatch, MovesToADirectoryPutInPlaceOfTheWatchedOne) {
  const struct {
    const char* moved;  // renamed away, then made anew
    const char* old_state;
  } cases[] = {{"run/lattice", "run/lattice.old/state"}, {"run", "run.old/lattice/state"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moved);
    test::temp_dir d;
    const fs::path dir = d.path() / "run" / "lattice";
    fs::create_directories(dir);
    write(dir / "state", "x\n");
    state_watch w((dir / "state").string());
    ASSERT_GE(w.fd(), 0);
    EXPECT_FALSE(w.path_moved()) << "the directory watched";

    fs::rename(d.path() / c.moved, d.path() / (std::string(c.moved) + ".old"));
    fs::create_directories(dir);
    write(dir / "state", "y\n");
    write(dir / "other", "z\n");
    EXPECT_TRUE(w.path_moved()) << "another directory at the path";
    EXPECT_FALSE(w.path_moved()) << "now the directory watched";

    while (w.consume()) {
    }
    write(dir / "state", "new\n");
    EXPECT_TRUE(woken(w)) << "the state file in the new directory";
    write(d.path() / c.old_state, "old\n");
    EXPECT_FALSE(woken(w)) << "the old directory, no longer watched";
  }
}

}  // namespace
}  // namespace korvat::ctl
