// The lock that keeps a second daemon out and that no other user can hold
// (single_instance.cpp), and its check before every publication.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "driver/single_instance.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// Checks how lock_instance takes an flock on a file in a state directory, and how check_instance
// later confirms or regains it. The tests set up a directory under a temp_dir, make the calls with
// an instance_guard, then compare result codes, file identity and counts of open descriptors.
// Rival daemons mostly live in the same process, because flock conflicts between separate open
// file descriptions even there; only the test that needs another uid forks. A guard must be passed
// again to later calls, since its descriptors are what tell a daemon's own lock from a rival's.
constexpr uid_t OTHER_USER = 65534;

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Descriptors this process has open.
int open_descriptors() {
  int n = 0;
  // The listing holds one entry per descriptor plus "." and "..", which the loop skips by their
  // leading dot. The descriptor opendir itself uses is listed too, hence the subtraction on
  // return.
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the listing's own
}

// Whether a process other than the one holding it could take an exclusive
// lock on path now (a second open file description stands for it).
bool lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened also gives false, so true means both that the file exists and
  // that nobody holds a lock on it.
  if (fd < 0) return false;
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// Plays the other daemon, or a reader, through its own open file description. The lock lasts as
// long as the object, because closing the only descriptor of that description releases it.
struct held_by_other {
  int fd = -1;
  held_by_other(const std::string& path, int how) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, how | LOCK_NB), 0) << path;
  }
  ~held_by_other() { ::close(fd); }
};

// Closes whatever descriptors the guard holds when the scope ends. It keeps a reference because a
// retake swaps the descriptors, and values copied at the start would be stale. Declare it after
// the guard so that it is destroyed first.
struct guard_closer {
  instance_guard& g;
  ~guard_closer() {
    if (g.fd >= 0) ::close(g.fd);
    if (g.dir_fd >= 0) ::close(g.dir_fd);
  }
};

enum class found { regular, symlink, directory, fifo };
enum class holder { none, shared, exclusive };
// "kept" means the lock was taken on the very file found there, "untouched" that no lock was taken
// and the entry stayed as it was.
enum class after { kept, replaced, untouched };

// One row of the table. The name also becomes the test's name once punctuation is turned into
// underscores, so rows must still differ after that. The mode is not used for a symlink.
struct lock_file_case {
  const char* name;
  found kind;
  mode_t mode;
  bool other_owner;
  holder held;
  instance_lock expected;
  after file;
};

// What is at the lock's place when the daemon starts, and what it does.
const lock_file_case LOCK_FILE_CASES[] = {
    {"ours, 0600", found::regular, 0600, false, holder::none, instance_lock::taken, after::kept},
    {"ours, 0600, another daemon holds it", found::regular, 0600, false, holder::exclusive,
     instance_lock::busy, after::untouched},
    {"ours, 0600, a reader's shared lock", found::regular, 0600, false, holder::shared,
     instance_lock::taken, after::replaced},
    {"group may read, 0640", found::regular, 0640, false, holder::none, instance_lock::taken,
     after::replaced},
    {"others may read, 0604", found::regular, 0604, false, holder::none, instance_lock::taken,
     after::replaced},
    {"group may write, 0660", found::regular, 0660, false, holder::none, instance_lock::taken,
     after::replaced},
    {"0640, another daemon holds it", found::regular, 0640, false, holder::exclusive,
     instance_lock::busy, after::untouched},
    {"another user's", found::regular, 0600, true, holder::none, instance_lock::taken,
     after::replaced},
    {"another user's, its daemon holds it", found::regular, 0600, true, holder::exclusive,
     instance_lock::busy, after::untouched},
    {"another user's 0644, a reader's shared lock", found::regular, 0644, true, holder::shared,
     instance_lock::taken, after::replaced},
    {"a symlink to our own file elsewhere", found::symlink, 0600, false, holder::none,
     instance_lock::taken, after::replaced},
    {"a directory", found::directory, 0755, false, holder::none, instance_lock::unavailable,
     after::untouched},
    {"a FIFO", found::fifo, 0600, false, holder::none, instance_lock::unavailable,
     after::untouched},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of its raw bytes.
void PrintTo(const lock_file_case& c, std::ostream* os) { *os << c.name; }

class LockFileFound : public ::testing::TestWithParam<lock_file_case> {};

TEST_P(LockFileFound, IsTriedBeforeItIsReplacedAndNeverFollowed) {
  const lock_file_case& c = GetParam();
  if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  test::temp_dir d;
  const std::string lock = d.file(LOCK_FILE_NAME), elsewhere = d.file("elsewhere");
  // With our owner and mode 0600 this file would pass as a good lock, so a daemon that followed
  // the symlink would show it by locking or changing it.
  test::write_file(elsewhere, "not a lock\n");
  ::chmod(elsewhere.c_str(), 0600);
  switch (c.kind) {
    case found::regular:
      test::write_file(lock, "planted\n");  // what tells it from a new file on a reused inode
      // An explicit chmod gives the exact bits of the row whatever the umask is.
      ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
      if (c.other_owner) {
        ASSERT_EQ(::chown(lock.c_str(), OTHER_USER, OTHER_USER), 0);
      }
      break;
    case found::symlink: ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0); break;
    case found::directory: ASSERT_EQ(::mkdir(lock.c_str(), c.mode), 0); break;
    case found::fifo: ASSERT_EQ(::mkfifo(lock.c_str(), c.mode), 0); break;
  }
  // lstat describes a symlink itself, so replacing the link shows up as a change of file type.
  const struct stat before = lstat_of(lock);
  // Counted before the rival opens its descriptor, which is why the check for a refused lock below
  // allows one more when there is a rival.
  const int fds = open_descriptors();
  {
    // Declared before the guard, so the rival keeps its lock until the guard has been closed.
    std::unique_ptr<held_by_other> other;
    if (c.held != holder::none) {
      other = std::make_unique<held_by_other>(lock, c.held == holder::shared ? LOCK_SH : LOCK_EX);
    }

    instance_guard g;
    guard_closer closer{g};
    const instance_result r = lock_instance(d.path().c_str(), g);
    EXPECT_EQ(r.lock, c.expected);
    const struct stat now = lstat_of(lock);
    // The content is compared for regular files only; opening a FIFO to read would block with no
    // writer. For the 0640 row the mode goes from 0640 to 0600, so this is false and matches
    // "replaced". For the shared-lock row owner and mode stay equal, and the inode or the planted
    // text has to tell the files apart.
    const bool same = now.st_ino == before.st_ino && now.st_mode == before.st_mode &&
                      now.st_uid == before.st_uid &&
                      (c.kind != found::regular || test::read_file(lock) == "planted\n");
    if (c.expected == instance_lock::taken) {
      EXPECT_EQ(r.err, 0);
      EXPECT_TRUE(S_ISREG(now.st_mode)) << "a regular file of ours at the lock's place";
      EXPECT_EQ(now.st_mode & 07777, 0600u);
      EXPECT_EQ(now.st_uid, ::geteuid());
      // A kept file must still hold its planted text, so taking the lock may not truncate or
      // rewrite it.
      EXPECT_EQ(same, c.file == after::kept) << "kept or replaced";
      EXPECT_EQ(static_cast<unsigned long long>(now.st_ino), g.ino) << "the file at the path";
      // Looks at the file now at the path. In the shared-lock rows the reader's lock stays on the
      // old inode and has no bearing here.
      EXPECT_FALSE(lockable(lock)) << "held";
    } else {
      EXPECT_TRUE(same) << "left as it was";
      EXPECT_EQ(g.fd, -1);
      EXPECT_EQ(open_descriptors(), fds + (other ? 1 : 0)) << "nothing left open";
    }
    if (c.expected == instance_lock::unavailable) {
      EXPECT_EQ(r.err, c.kind == found::directory ? EISDIR : EEXIST);
    }
    // A link leads nowhere the daemon writes or locks.
    EXPECT_EQ(test::read_file(elsewhere), "not a lock\n");
    EXPECT_TRUE(lockable(elsewhere)) << "the file a link led to is not locked";
  }
  EXPECT_EQ(open_descriptors(), fds) << "the guard's descriptor is the only one it kept";
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, LockFileFound, ::testing::ValuesIn(LOCK_FILE_CASES),
                         [](const auto& test_case) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "ours, 0600" becomes "ours__0600".
                           std::string n;
                           for (const char* p = test_case.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(SingleInstance, SecondLockIsRefusedButOurOwnIsOurs) {
  test::temp_dir d;
  // A reader probing the directory with a shared lock keeps nobody out.
  const int reader = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
  instance_guard first, second;
  guard_closer c1{first}, c2{second};
  EXPECT_EQ(lock_instance(d.path().c_str(), first).lock, instance_lock::taken);
  EXPECT_EQ(lock_instance(d.path().c_str(), second).lock, instance_lock::busy) << "a second daemon";
  EXPECT_EQ(second.fd, -1);
  // The lock this process holds, found busy on a second open: its own.
  const int fd = first.fd;
  EXPECT_EQ(lock_instance(d.path().c_str(), first).lock, instance_lock::ours);
  // An unchanged descriptor shows that the lock was recognised, not dropped and taken again.
  EXPECT_EQ(first.fd, fd);
  ::close(reader);
}

TEST(SingleInstance, RemovedDirectoryIsTakenBackUnlessAnotherDaemonHasIt) {
  test::temp_dir d;
  const std::string dir = d.file("lattice");
  instance_guard running;
  guard_closer c1{running};
  // The directory does not exist yet; lock_instance has to create it as well as the lock.
  ASSERT_EQ(lock_instance(dir.c_str(), running).lock, instance_lock::taken) << "dir made";
  EXPECT_EQ(check_instance(dir.c_str(), running).lock, instance_lock::ours);

  // An operator's clean-up, again and again: each time one lock held, the
  // old one's descriptor closed once the new one is held.
  const int fds = open_descriptors();
  // After the removal the held lock sits on an inode that no path reaches, so a newcomer could
  // lock a fresh file. The check must therefore report a new lock once, then find it its own.
  // Sixteen rounds make a descriptor lost per retake add up.
  for (int i = 0; i < 16; ++i) {
    std::filesystem::remove_all(dir);
    EXPECT_EQ(check_instance(dir.c_str(), running).lock, instance_lock::taken);
    EXPECT_EQ(check_instance(dir.c_str(), running).lock, instance_lock::ours);
  }
  EXPECT_EQ(open_descriptors(), fds) << "no descriptor left behind by a retake";
  instance_guard second;
  guard_closer c2{second};
  EXPECT_EQ(lock_instance(dir.c_str(), second).lock, instance_lock::busy) << "the taken-back lock";

  // Replaced by a directory in which a second daemon took the lock first.
  std::filesystem::rename(dir, d.file("old"));
  // The running daemon's lock moved away with the renamed directory and is still held there, so
  // the second daemon finds this one free.
  std::filesystem::create_directory(dir);
  ASSERT_EQ(lock_instance(dir.c_str(), second).lock, instance_lock::taken);
  const int held = running.fd;
  EXPECT_EQ(check_instance(dir.c_str(), running).lock, instance_lock::busy);
  EXPECT_EQ(running.fd, held) << "the old lock stays held";
}

TEST(SingleInstance, LockThatCannotBeMadeIsTakenOnceItCan) {
  test::temp_dir d;
  const std::string dir = d.file("lattice"), lock = dir + "/" + LOCK_FILE_NAME;
  instance_guard nowhere, g;
  guard_closer closer{g};
  // Two levels are missing here, against one in the test above, and the call is expected to fail
  // instead of creating the parent.
  EXPECT_EQ(check_instance(d.file("no/such").c_str(), nowhere).err, ENOENT) << "parent missing";
  std::filesystem::create_directories(lock);  // a directory in the lock's place
  for (int i = 0; i < 3; ++i) {
    const instance_result r = check_instance(dir.c_str(), g);
    EXPECT_EQ(r.lock, instance_lock::unavailable);
    EXPECT_EQ(r.err, EISDIR);
  }
  EXPECT_TRUE(std::filesystem::is_directory(lock)) << "never removed";
  EXPECT_EQ(g.fd, -1);
  // remove fails on a directory that is not empty, so this also shows that the failed checks put
  // nothing inside.
  std::filesystem::remove(lock);
  // The guard has never held a lock until now: check_instance also serves a daemon that started
  // without one.
  EXPECT_EQ(check_instance(dir.c_str(), g).lock, instance_lock::taken);
  EXPECT_EQ(check_instance(dir.c_str(), g).lock, instance_lock::ours);
}

TEST(SingleInstance, DirectoryRepointedBetweenTwoKeepsOneLockOfOurs) {
  // The state directory as a link re-pointed between two directories: the
  // daemon follows it with its lock, and never takes its own for another's.
  test::temp_dir d;
  const std::string a = d.file("a"), b = d.file("b"), link = d.file("lattice");
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  // symlink cannot overwrite an existing name, so the new link is made aside and renamed over the
  // old one, leaving no moment without a link. A failed ASSERT here leaves only the lambda, not
  // the test.
  auto point = [&](const std::string& to) {
    const std::string tmp = d.file("lattice.new");
    ASSERT_EQ(::symlink(to.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(::rename(tmp.c_str(), link.c_str()), 0);
  };
  point(a);
  instance_guard g;
  guard_closer closer{g};
  ASSERT_EQ(lock_instance(link.c_str(), g).lock, instance_lock::taken);
  const int fds = open_descriptors();
  for (int i = 0; i < 8; ++i) {
    // The link starts at a, so round 0 moves to b, round 1 back to a, and so on. From round 1 the
    // target already contains a lock file left by an earlier round, which must count as free.
    const std::string& to = i % 2 ? a : b;
    const std::string& from = i % 2 ? b : a;
    point(to);
    EXPECT_EQ(check_instance(link.c_str(), g).lock, instance_lock::taken) << i;
    EXPECT_EQ(lock_instance(link.c_str(), g).lock, instance_lock::ours) << i;
    EXPECT_FALSE(lockable(to + "/" + LOCK_FILE_NAME));
    EXPECT_TRUE(lockable(from + "/" + LOCK_FILE_NAME)) << "the old lock released";
    struct stat held {};
    ASSERT_EQ(::fstat(g.dir_fd, &held), 0);
    const struct stat locked_in = lstat_of(to);
    EXPECT_EQ(held.st_ino, locked_in.st_ino) << "the directory of the new lock held with it";
  }
  EXPECT_EQ(open_descriptors(), fds);
}

// What an unprivileged daemon (another uid, run in a child) gets beside
// root's files: -1 when the child could not become that user.
struct unprivileged_result {
  int lock = -1, err = 0;
};

unprivileged_result lock_as_other_user(const std::string& dir) {
  instance_guard g;
  g.path = dir + "/" + LOCK_FILE_NAME;  // formed before the fork: the child allocates nothing
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    int out[2] = {-1, 0};
    // The group goes first, because after giving up root's uid the process could no longer change
    // it.
    if (::setresgid(OTHER_USER, OTHER_USER, OTHER_USER) == 0 &&
        ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) == 0) {
      const instance_result r = lock_instance(dir.c_str(), g);
      out[0] = static_cast<int>(r.lock);
      out[1] = r.err;
    }
    (void)!::write(pipefd[1], out, sizeof out);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  unprivileged_result r;
  int in[2];
  // The parent has closed its own write end, so a child that dies early gives end of file here
  // instead of a hang, and the result stays at -1.
  if (::read(pipefd[0], in, sizeof in) == static_cast<ssize_t>(sizeof in)) r = {in[0], in[1]};
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

// The temp directory is opened to 0755, so the other user can reach the paths below it but cannot
// create anything there.
TEST(SingleInstance, UnprivilegedDaemonBesideRootsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  test::temp_dir d;
  ::chmod(d.path().c_str(), 0755);
  const std::string dir = d.file("lattice");
  const struct {
    const char* name;
    bool dir, lock;
    instance_lock expected;
  } cases[] = {
      // No writable /run: nothing can be made, nothing says another daemon runs.
      {"no state directory", false, false, instance_lock::unavailable},
      {"root's directory, no lock", true, false, instance_lock::unavailable},
      // Root's lock, held or left by a daemon that ended: it may be running.
      {"root's lock", true, true, instance_lock::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    instance_guard root;
    guard_closer closer{root};
    if (c.dir) std::filesystem::create_directory(dir);
    if (c.lock) {
      // Root's guard holds the lock while the child runs. The child inherits a copy of the
      // descriptor, but its exit releases nothing while the parent's copy is open.
      ASSERT_EQ(lock_instance(dir.c_str(), root).lock, instance_lock::taken);
    }
    const unprivileged_result r = lock_as_other_user(dir);
    EXPECT_EQ(r.lock, static_cast<int>(c.expected));
    // The error is the same in all three rows, so only the lock value separates "cannot be made"
    // from "may belong to a running daemon".
    EXPECT_EQ(r.err, EACCES);
    EXPECT_EQ(std::filesystem::exists(dir), c.dir);
  }
}

}  // namespace
}  // namespace korvat
