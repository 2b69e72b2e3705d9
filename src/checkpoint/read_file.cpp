/*
 * Loads checkpoint bytes into a caller's buffer and renames a rejected checkpoint within its own
 * directory. Both ways of reading share one loop and differ only in the directory the name is
 * resolved against. Failures come back as errno values, with a missing file kept apart from an
 * unreadable one.
 */
#include "checkpoint/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace korvat {

namespace {

read_outcome failed(int err) {
  return {err == ENOENT ? read_outcome::missing : read_outcome::unreadable, 0, err};
}

// Renames from to to in dir unless to exists (EEXIST then). Where the file
// system cannot rename without replacing, a hard link and an unlink do the
// same.
int move_without_replacing(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean the flag is unsupported; any other, EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // linkat also fails with EEXIST on a taken name, so the fallback keeps the rule; if the unlink
  // then fails, both names remain and the move is reported as failed.
  if (::linkat(dir, from, dir, to, 0) != 0) return errno;
  return ::unlinkat(dir, from, 0) == 0 ? 0 : errno;
}

read_outcome read_at(int dir, const char* path, unsigned char* buf, std::size_t cap) {
  // O_NONBLOCK lets the open of a FIFO return without a writer, so that the type check below can
  // refuse it.
  const int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat st;
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
    // Saved before close, which may overwrite errno.
    const int err = stat_ok ? EINVAL : errno;
    ::close(fd);
    return failed(err);
  }
  std::size_t len = 0;
  while (len < cap) {
    const ssize_t n = ::read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {read_outcome::read, len, 0};
}

}  // namespace

read_outcome read_checkpoint_file(const char* path, unsigned char* buf, std::size_t cap) {
  return read_at(AT_FDCWD, path, buf, cap);
}

read_outcome read_checkpoint_file(const checkpoint_paths& p, unsigned char* buf, std::size_t cap) {
  if (!p.held.held()) return failed(p.held_err);
  return read_at(p.held.fd(), p.base.c_str(), buf, cap);
}

aside_outcome set_checkpoint_aside(const checkpoint_paths& p, std::string& set_aside_as) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string suffix = std::string(".rejected.") + stamp;
  // Set before the directory check, so the caller has a name to report even when nothing is moved.
  set_aside_as = p.target + suffix;
  if (!p.held.held()) return {p.held_err, 0};
  // Only a taken name leads to another try: the second ends in "-2", the last in "-1000", after
  // which EEXIST is returned.
  for (int n = 1; n <= 1000; ++n) {
    const std::string tail = n == 1 ? suffix : suffix + "-" + std::to_string(n);
    set_aside_as = p.target + tail;
    const int err = move_without_replacing(p.held.fd(), p.base.c_str(), (p.base + tail).c_str());
    if (err == 0) return {0, ::fsync(p.held.fd()) == 0 ? 0 : errno};
    if (err != EEXIST) return {err, 0};
  }
  return {EEXIST, 0};
}

}  // namespace korvat
