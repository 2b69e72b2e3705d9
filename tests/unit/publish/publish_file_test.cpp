// Atomic replacement of published files: complete contents, the mode a
// plain creation would give, no temporary left behind, the previous file
// kept when a write fails, the in-place fallback, and stale temporaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "publish/publish_file.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

using test::read_file;
using test::temp_dir;

struct batch {
  std::vector<std::string> texts;
  std::vector<publish_content> contents;
  std::vector<publish_item> items;
  std::vector<std::string> names;

  // names[i] gets texts[content_of[i]].
  batch(std::vector<std::string> t, std::vector<std::string> n,
        std::vector<std::uint32_t> content_of)
      : texts(std::move(t)), names(std::move(n)) {
    for (const std::string& s : texts) contents.push_back({s.data(), s.size()});
    for (std::size_t i = 0; i < names.size(); ++i)
      items.push_back({names[i].c_str(), content_of[i]});
  }
  // At once (publish_batch) or in two steps (prepare_batch_at, then
  // commit_batch_at): the files and the outcome must be the same.
  publish_outcome publish(const temp_dir& d, bool two_steps = false) const {
    if (!two_steps)
      return publish_batch(d.path().c_str(), contents.data(), contents.size(), items.data(),
                           items.size());
    const int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno};
    const std::unique_ptr<bool[]> ready = prepare(fd);
    const publish_outcome o =
        commit_batch_at(fd, contents.data(), items.data(), items.size(), ready.get());
    ::close(fd);
    return o;
  }
  std::unique_ptr<bool[]> prepare(int fd) const {
    auto ready = std::make_unique<bool[]>(items.size());
    prepare_batch_at(fd, contents.data(), contents.size(), items.data(), items.size(), ready.get());
    return ready;
  }
};

std::vector<std::string> leftovers(const temp_dir& d) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    if (e.path().filename().string().rfind(".korvat-tmp.", 0) == 0)
      found.push_back(e.path().filename());
  return found;
}

// Every batch test runs both ways: at once and in two steps.
class PublishBatch : public ::testing::TestWithParam<bool> {
 protected:
  publish_outcome publish(const batch& b, const temp_dir& d) const {
    return b.publish(d, GetParam());
  }
};

std::string way_name(const ::testing::TestParamInfo<bool>& way) {
  return way.param ? "TwoSteps" : "AtOnce";
}
INSTANTIATE_TEST_SUITE_P(Ways, PublishBatch, ::testing::Values(false, true), way_name);

TEST_P(PublishBatch, SharedContentsLandWholeAndLeaveNoTemporary) {
  temp_dir d;
  const batch first({"alpha\n", "beta\n"}, {"1", "2", "3", "4"}, {0, 1, 0, 1});
  EXPECT_TRUE(publish(first, d)) << "reported as published";
  EXPECT_EQ(read_file(d.path() / "1"), "alpha\n");
  EXPECT_EQ(read_file(d.path() / "2"), "beta\n");
  EXPECT_EQ(read_file(d.path() / "3"), "alpha\n");
  EXPECT_EQ(read_file(d.path() / "4"), "beta\n");
  EXPECT_TRUE(leftovers(d).empty());
  EXPECT_EQ(test::entries_in(d.path()), 4u);

  // Files that shared an inode last cycle get new contents independently:
  // nothing is ever written into a published inode.
  const batch second({"gamma\n", "delta\n"}, {"1", "2", "3"}, {0, 1, 1});
  EXPECT_TRUE(publish(second, d));
  EXPECT_EQ(read_file(d.path() / "1"), "gamma\n");
  EXPECT_EQ(read_file(d.path() / "3"), "delta\n");
  EXPECT_EQ(read_file(d.path() / "4"), "beta\n");
  EXPECT_TRUE(leftovers(d).empty());
}

TEST_P(PublishBatch, PublishedModeIsWhatThePlainCreationGives) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    temp_dir d;
    const mode_t old = ::umask(mask);
    const batch b({"x\n"}, {"1", "2"}, {0, 0});
    publish(b, d);
    publish_file(d.file("state").c_str(), "s\n", 2);
    ::umask(old);
    for (const char* name : {"1", "2", "state"}) {
      struct stat st {};
      ASSERT_EQ(::stat(d.file(name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << name << " with umask " << std::oct << mask;
    }
  }
}

// A write that fails half way (here: the file size limit) must leave the
// previous complete file and no temporary.
TEST_P(PublishBatch, FailedWriteKeepsThePreviousFile) {
  temp_dir d;
  publish_file(d.file("state").c_str(), "old\n", 4);
  const batch b({"old\n"}, {"1", "2"}, {0, 0});
  publish(b, d);

  const std::string big(64, 'n');
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const publish_outcome file_published =
      publish_file(d.file("state").c_str(), big.data(), big.size());
  const batch failing({big}, {"1", "2"}, {0, 0});
  const publish_outcome batch_published = publish(failing, d);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(file_published.err, EFBIG) << "reported as failed, with the reason";
  EXPECT_EQ(batch_published.err, EFBIG) << "reported as failed, with the reason";
  EXPECT_EQ(read_file(d.path() / "state"), "old\n");
  EXPECT_EQ(read_file(d.path() / "1"), "old\n");
  EXPECT_EQ(read_file(d.path() / "2"), "old\n");
  EXPECT_TRUE(leftovers(d).empty());
}

constexpr uid_t NOBODY = 65534;

// Publishes b into d from a child running as nobody; the batch's errno
// (0 for success), or -1 when the child could not run it.
int publish_as_nobody(const batch& b, const temp_dir& d, bool two_steps) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(255);
    ::_exit(b.publish(d, two_steps).err & 0x7F);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A directory that refuses new files but holds writable targets: the
// targets are rewritten in place; a target we may not write stays as it was.
TEST_P(PublishBatch, DirectoryThatRefusesTemporariesFallsBackToInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  temp_dir d;
  for (const char* name : {"1", "2"}) {
    publish_file(d.file(name).c_str(), "old\n", 4);
    ASSERT_EQ(::chown(d.file(name).c_str(), NOBODY, NOBODY), 0);
  }
  ASSERT_EQ(::chmod(d.file("2").c_str(), 0444), 0);
  ASSERT_EQ(::chown(d.path().c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);

  EXPECT_EQ(publish_as_nobody(batch({"new\n"}, {"1", "2"}, {0, 0}), d, GetParam()), EACCES)
      << "the target left as it was is reported";
  ::chmod(d.path().c_str(), 0755);

  EXPECT_EQ(read_file(d.path() / "1"), "new\n");
  EXPECT_EQ(read_file(d.path() / "2"), "old\n");
  EXPECT_TRUE(leftovers(d).empty());
}

// A sticky directory whose targets belong to another user but are writable
// by us: temporaries can be created, renaming over a target is refused, so
// each target is rewritten in place rather than left stale.
TEST_P(PublishBatch, RefusedRenameFallsBackToInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  temp_dir d;
  for (const char* name : {"1", "2", "3"}) {
    publish_file(d.file(name).c_str(), "old\n", 4);
    ASSERT_EQ(::chmod(d.file(name).c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);

  EXPECT_EQ(
      publish_as_nobody(batch({"shared\n", "own\n"}, {"1", "2", "3"}, {0, 0, 1}), d, GetParam()), 0)
      << "rewritten in place counts as published";
  ::chmod(d.path().c_str(), 0755);

  EXPECT_EQ(read_file(d.path() / "1"), "shared\n");
  EXPECT_EQ(read_file(d.path() / "2"), "shared\n");
  EXPECT_EQ(read_file(d.path() / "3"), "own\n");
  EXPECT_TRUE(leftovers(d).empty());
}

// The in-place fallback, in a directory that refuses temporaries (another
// user's) and in one that refuses renames over another user's targets
// (sticky): a target swapped for a symlink, a second name of a file
// elsewhere or a FIFO is a failed write that touches no other file; only a
// regular file of that directory is rewritten, whole, and a missing one is
// not made there.
TEST_P(PublishBatch, InPlaceFallbackRewritesOnlyARegularFileOfItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  const std::string old_text = "an older and longer content\n", victim_text = "not ours\n";
  const struct {
    const char* target;  // what root leaves at d/m before nobody publishes
    int err;             // when the directory refuses temporaries
    int err_sticky;      // when it refuses renames over root's files
  } targets[] = {
      {"regular", 0, 0},
      {"symlink", ELOOP, ELOOP},
      {"hard link", EMLINK, EMLINK},
      {"FIFO with a reader", EINVAL, EINVAL},
      {"missing", ENOENT, 0},  // sticky: a new file is made and renamed, as usual
  };
  for (const bool sticky : {false, true})
    for (const auto& t : targets) {
      SCOPED_TRACE(std::string(t.target) + (sticky ? ", sticky" : ", no temporaries"));
      temp_dir d, elsewhere;  // elsewhere: a file of another directory, writable by nobody
      const std::string victim = elsewhere.file("victim"), m = d.file("m");
      ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
      test::write_file(victim, victim_text);
      ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
      int reader = -1;
      const std::string which = t.target;
      if (which == "regular") {
        test::write_file(m, old_text);
        ASSERT_EQ(::chmod(m.c_str(), 0666), 0);
      } else if (which == "symlink") {
        std::filesystem::create_symlink(victim, m);
      } else if (which == "hard link") {
        std::filesystem::create_hard_link(victim, m);
      } else if (which == "FIFO with a reader") {
        ASSERT_EQ(::mkfifo(m.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(m.c_str(), 0666), 0);
        reader = ::open(m.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      }
      ASSERT_EQ(::chmod(d.path().c_str(), sticky ? 01777 : 0755), 0);

      const int err = sticky ? t.err_sticky : t.err;
      EXPECT_EQ(publish_as_nobody(batch({"new\n"}, {"m"}, {0}), d, GetParam()), err);
      ::chmod(d.path().c_str(), 0755);
      EXPECT_EQ(read_file(victim), victim_text) << "the file elsewhere untouched";
      if (err == 0) {
        EXPECT_EQ(read_file(m), "new\n");
      }
      if (which == "missing" && err != 0) {
        EXPECT_FALSE(std::filesystem::exists(m)) << "nothing made";
      }
      if (reader >= 0) {
        char buf[8];
        EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing written into the FIFO";
        ::close(reader);
      }
      EXPECT_TRUE(leftovers(d).empty());
    }
}

// More distinct contents than the batch shares temporaries for: the rest
// still land, whole, each through a temporary of its own.
TEST_P(PublishBatch, ContentsBeyondTheSharedOnesStillLand) {
  temp_dir d;
  std::vector<std::string> texts, names;
  std::vector<std::uint32_t> content_of;
  const std::size_t n = MAX_SHARED_CONTENTS + 3;
  for (std::size_t k = 0; k < n; ++k) {
    texts.push_back("v" + std::to_string(k) + "\n");
    for (int copy = 0; copy < 2; ++copy) {
      names.push_back(std::to_string(k) + "-" + std::to_string(copy));
      content_of.push_back(static_cast<std::uint32_t>(k));
    }
  }
  const batch b(texts, names, content_of);
  EXPECT_TRUE(publish(b, d));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(read_file(d.path() / names[i]), texts[content_of[i]]) << names[i];
  EXPECT_TRUE(leftovers(d).empty());
}

struct held_dir {
  int fd;
  explicit held_dir(const temp_dir& d)
      : fd(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~held_dir() { ::close(fd); }
};

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Prepared contents wait beside the targets and change none of them, in
// bytes or in inode, until the commit; a batch discarded leaves the
// directory as it was.
TEST(PreparedBatch, TargetsChangeOnlyWithTheCommit) {
  temp_dir d;
  const batch old({"old\n"}, {"1", "2", "3"}, {0, 0, 0});
  ASSERT_TRUE(old.publish(d));
  const ino_t before = inode_of(d.path() / "2");
  const batch next({"new\n", "other\n"}, {"1", "2", "3"}, {0, 1, 0});
  const held_dir h(d);

  const std::unique_ptr<bool[]> dropped = next.prepare(h.fd);
  discard_batch_at(h.fd, next.items.size(), dropped.get());
  EXPECT_TRUE(leftovers(d).empty());

  const std::unique_ptr<bool[]> ready = next.prepare(h.fd);
  EXPECT_EQ(leftovers(d).size(), 3u) << "one temporary per item";
  for (const char* name : {"1", "2", "3"}) EXPECT_EQ(read_file(d.path() / name), "old\n") << name;
  EXPECT_EQ(inode_of(d.path() / "2"), before);

  EXPECT_TRUE(commit_batch_at(h.fd, next.contents.data(), next.items.data(), next.items.size(),
                              ready.get()));
  EXPECT_EQ(read_file(d.path() / "1"), "new\n");
  EXPECT_EQ(read_file(d.path() / "2"), "other\n");
  EXPECT_EQ(read_file(d.path() / "3"), "new\n");
  EXPECT_TRUE(leftovers(d).empty());
}

// A leftover of this very pid under an item's temporary name (a crash of a
// process that had our pid) must never be renamed over a target: each item
// gets its own content whether its temporary is written or linked.
TEST(PreparedBatch, LeftoverUnderAnItemsNameIsReplacedNotPublished) {
  temp_dir d;
  const std::string prefix = ".korvat-tmp." + std::to_string(::getpid()) + ".p";
  for (const char* item : {"0", "1", "2"}) test::write_file(d.file(prefix + item), "stale\n");
  const batch b({"shared\n", "own\n"}, {"1", "2", "3"}, {0, 0, 1});
  EXPECT_TRUE(b.publish(d, true));
  EXPECT_EQ(read_file(d.path() / "1"), "shared\n");
  EXPECT_EQ(read_file(d.path() / "2"), "shared\n");
  EXPECT_EQ(read_file(d.path() / "3"), "own\n");
  EXPECT_TRUE(leftovers(d).empty());
}

TEST(PublishBatchDirectory, MissingDirectoryCreatesNothing) {
  temp_dir d;
  const batch b({"x\n"}, {"1"}, {0});
  EXPECT_FALSE(publish_batch(d.file("absent").c_str(), b.contents.data(), 1, b.items.data(), 1));
  EXPECT_FALSE(std::filesystem::exists(d.path() / "absent"));
}

// Only our own pattern is touched: temporaries of dead processes and of this
// very pid go, those of live processes and every other name stay.
TEST(StaleTemporaries, OnlyLeftoversOfGoneProcessesAreRemoved) {
  temp_dir d;
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);  // reaped: the pid is free

  const std::string own = ".korvat-tmp." + std::to_string(::getpid()) + ".c3";
  const std::string gone = ".korvat-tmp." + std::to_string(dead) + ".link";
  const std::string live = ".korvat-tmp.1.c0";  // init is always alive
  const std::vector<std::string> others = {"17", ".korvat-tmp.x.c1", ".korvat-tmpfoo", "state"};
  for (const std::string& name : std::vector<std::string>{own, gone, live})
    publish_file(d.file(name).c_str(), "t", 1);
  for (const std::string& name : others) publish_file(d.file(name).c_str(), "t", 1);

  remove_stale_temporaries(d.path().c_str());

  EXPECT_FALSE(std::filesystem::exists(d.path() / own));
  EXPECT_FALSE(std::filesystem::exists(d.path() / gone));
  EXPECT_TRUE(std::filesystem::exists(d.path() / live));
  for (const std::string& name : others)
    EXPECT_TRUE(std::filesystem::exists(d.path() / name)) << name;
}

// A live process we may not signal (kill gives EPERM) still owns its
// temporary: a daemon running unprivileged beside another user's process
// keeps it, and still removes the leftovers of a gone one.
TEST(StaleTemporaries, LeftoverOfALiveProcessWeMayNotSignalStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  temp_dir d;
  struct live_process {  // root's, alive until the end of the test
    pid_t pid = ::fork();
    live_process() {
      if (pid == 0) ::pause(), ::_exit(0);
    }
    ~live_process() {
      if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  } owner_process;
  const pid_t owner = owner_process.pid;
  ASSERT_GT(owner, 0);
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);

  const std::string live = ".korvat-tmp." + std::to_string(owner) + ".c0";
  const std::string gone = ".korvat-tmp." + std::to_string(dead) + ".c0";
  for (const std::string& name : {live, gone}) publish_file(d.file(name).c_str(), "t", 1);
  ASSERT_EQ(::chown(d.path().c_str(), NOBODY, NOBODY), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    if (::kill(owner, 0) == 0 || errno != EPERM) ::_exit(3);  // the case under test
    remove_stale_temporaries(d.path().c_str());
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  EXPECT_TRUE(std::filesystem::exists(d.path() / live));
  EXPECT_FALSE(std::filesystem::exists(d.path() / gone));
}

}  // namespace
}  // namespace korvat
