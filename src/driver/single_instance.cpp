#include "driver/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvat {

namespace {

// Another try when the file or the directory changed between two steps.
constexpr int LOCK_ATTEMPTS = 8;

bool ours_alone(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool same_file(const struct stat& a, const instance_guard& g) {
  return g.fd >= 0 && static_cast<unsigned long long>(a.st_dev) == g.dev &&
         static_cast<unsigned long long>(a.st_ino) == g.ino;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int flock_now(int fd, int how) {
  int r;
  while ((r = ::flock(fd, how | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r == 0 ? 0 : errno;
}

// What one try on the lock file found; again when it changed under the try.
struct attempt {
  instance_lock lock = instance_lock::unavailable;
  int err = 0;
  int fd = -1;  // taken: the locked file
  bool again = false;
};

constexpr attempt AGAIN{instance_lock::unavailable, 0, -1, true};

// Removes the lock file in dfd that fd is open on (-1: the link found
// there), if the name still leads to it, and closes fd. Then the next try
// makes ours.
attempt replace(int dfd, int fd, const struct stat* found) {
  struct stat now;
  int err = 0;
  if (::fstatat(dfd, LOCK_FILE_NAME, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      (found ? same_file(now, *found) : S_ISLNK(now.st_mode)) &&
      ::unlinkat(dfd, LOCK_FILE_NAME, 0) != 0)
    err = errno;
  if (fd >= 0) ::close(fd);
  if (err != 0 && err != ENOENT) return {instance_lock::unavailable, err};
  return AGAIN;
}

// One try on the lock file in the directory dfd. The file is opened read
// only (flock needs no more), never through a link, without waiting on a
// FIFO and without becoming a terminal's controlling process.
attempt try_lock(int dfd, const instance_guard& guard) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dfd, LOCK_FILE_NAME, flags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::openat(dfd, LOCK_FILE_NAME, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return errno == EEXIST ? AGAIN : attempt{instance_lock::unavailable, errno};
    // The umask only takes bits away; a file we could not open at the next
    // start (mode 0) would be no better than one others may open.
    (void)::fchmod(fd, 0600);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return replace(dfd, -1, nullptr);  // a link: no daemon locks through one
    if (err == EACCES || err == EPERM) return {instance_lock::refused, err};
    return {instance_lock::unavailable, err};
  }
  struct stat st;
  const int stat_err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (stat_err != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory, a FIFO...: never removed, it is not ours to judge.
    if (stat_err != 0) return {instance_lock::unavailable, stat_err};
    return {instance_lock::unavailable, S_ISDIR(st.st_mode) ? EISDIR : EEXIST};
  }
  const int err = flock_now(fd, LOCK_EX);
  if (err == 0) {
    if (ours_alone(st)) return {instance_lock::taken, 0, fd};
    return replace(dfd, fd, &st);  // nobody holds it, but others could: put ours there
  }
  if (err != EWOULDBLOCK) {
    ::close(fd);
    return {instance_lock::unavailable, err};
  }
  // Busy: our own lock through another name of its directory, another
  // daemon's (a daemon holds its lock exclusively), or readers' shared locks.
  const bool ours = same_file(st, guard);
  if (ours || flock_now(fd, LOCK_SH) != 0) {
    ::close(fd);
    return {ours ? instance_lock::ours : instance_lock::busy};
  }
  return replace(dfd, fd, &st);
}

}  // namespace

instance_result lock_instance(const char* dir, instance_guard& guard) {
  if (guard.path.empty()) guard.path = std::string(dir) + "/" + LOCK_FILE_NAME;
  for (int tries = 0; tries < LOCK_ATTEMPTS; ++tries) {
    const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
      const int err = errno;
      if (err != ENOENT) return {instance_lock::unavailable, err};
      // Only the last component, as a daemon's directory under /run is made.
      if (::mkdir(dir, 0755) != 0 && errno != EEXIST) return {instance_lock::unavailable, errno};
      continue;
    }
    const attempt a = try_lock(dfd, guard);
    if (a.lock == instance_lock::ours) {  // found through this descriptor: held from now on
      if (guard.dir_fd >= 0) ::close(guard.dir_fd);
      guard.dir_fd = dfd;
      return {a.lock};
    }
    if (a.again || a.lock != instance_lock::taken) {
      ::close(dfd);
      if (a.again) continue;
      return {a.lock, a.err};
    }
    // Locked; but the path must still lead here, or a second daemon could
    // lock the file now at the path while we hold another.
    struct stat held, now;
    if (::fstat(a.fd, &held) == 0 && ::stat(guard.path.c_str(), &now) == 0 &&
        same_file(held, now)) {
      if (guard.fd >= 0) ::close(guard.fd);  // the old lock only once the new one is held
      if (guard.dir_fd >= 0) ::close(guard.dir_fd);
      guard.fd = a.fd;
      guard.dir_fd = dfd;
      guard.dev = static_cast<unsigned long long>(held.st_dev);
      guard.ino = static_cast<unsigned long long>(held.st_ino);
      return {instance_lock::taken};
    }
    ::close(a.fd);
    ::close(dfd);
  }
  return {instance_lock::unavailable, EAGAIN};  // it kept changing under us
}

instance_result check_instance(const char* dir, instance_guard& guard) {
  // Through a new descriptor of the directory, held in place of the last:
  // the cycle then writes where the path leads now (through a mount made
  // over it since, say), and only there.
  if (guard.fd >= 0) {
    const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat now;
    if (dfd >= 0 && ::fstatat(dfd, LOCK_FILE_NAME, &now, 0) == 0 && same_file(now, guard)) {
      if (guard.dir_fd >= 0) ::close(guard.dir_fd);
      guard.dir_fd = dfd;
      return {instance_lock::ours};
    }
    if (dfd >= 0) ::close(dfd);
  }
  return lock_instance(dir, guard);
}

}  // namespace korvat
