#include "checkpoint/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace korvat {

namespace {

read_outcome failed(int err) {
  return {err == ENOENT ? read_outcome::missing : read_outcome::unreadable, 0, err};
}

}  // namespace

read_outcome read_checkpoint_file(const char* path, unsigned char* buf, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat st;
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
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

int set_checkpoint_aside(const checkpoint_paths& p) {
  return std::rename(p.file.c_str(), p.rejected.c_str()) == 0 ? 0 : errno;
}

}  // namespace korvat
