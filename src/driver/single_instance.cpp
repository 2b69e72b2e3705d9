#include "driver/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvat {

namespace {

// Another try when the file was replaced between our open and our lock.
constexpr int LOCK_ATTEMPTS = 8;

bool ours_alone(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool same_file(const struct stat& a, const instance_guard& g) {
  return static_cast<unsigned long long>(a.st_dev) == g.dev &&
         static_cast<unsigned long long>(a.st_ino) == g.ino;
}

// The lock file, ours alone; -1 when it cannot be had.
int open_lock_file(int dfd) {
  for (int tries = 0; tries < 2; ++tries) {
    const int fd = ::openat(dfd, LOCK_FILE_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && ours_alone(st)) return fd;
    if (fd >= 0) ::close(fd);
    // Someone else's file, a link, or one others may open: put ours there.
    if (::unlinkat(dfd, LOCK_FILE_NAME, 0) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

int flock_now(int fd) {
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r == 0 ? 0 : errno;
}

}  // namespace

instance_lock lock_instance(const char* dir, instance_guard& guard) {
  const std::string path = std::string(dir) + "/" + LOCK_FILE_NAME;
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return instance_lock::unavailable;
    const int fd = open_lock_file(dfd);
    ::close(dfd);
    if (fd < 0) return instance_lock::unavailable;
    const int err = flock_now(fd);
    if (err != 0) {
      ::close(fd);
      return err == EWOULDBLOCK ? instance_lock::busy : instance_lock::unavailable;
    }
    // Locked; but the path must still lead here, or a second daemon could
    // lock the file now at the path while we hold a removed one.
    struct stat held, now;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      if (guard.fd >= 0) ::close(guard.fd);
      guard = {fd, static_cast<unsigned long long>(held.st_dev),
               static_cast<unsigned long long>(held.st_ino), path};
      return instance_lock::held;
    }
    ::close(fd);
  }
  return instance_lock::unavailable;
}

instance_check check_instance(const char* dir, instance_guard& guard) {
  if (guard.fd < 0) return instance_check::unavailable;  // unguarded from the start
  struct stat now;
  if (::stat(guard.path.c_str(), &now) == 0 && same_file(now, guard)) return instance_check::ours;
  ::mkdir(dir, 0755);
  instance_guard fresh;
  switch (lock_instance(dir, fresh)) {
    case instance_lock::held:
      if (guard.fd >= 0) ::close(guard.fd);
      guard = fresh;
      return instance_check::retaken;
    case instance_lock::busy: return instance_check::lost;
    case instance_lock::unavailable: break;
  }
  return instance_check::unavailable;
}

}  // namespace korvat
