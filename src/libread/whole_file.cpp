/*
 * Opens the file once and reads until the end is reached or the limit passed, adding up the bytes
 * actually read instead of relying on the size in st. The descriptor is closed on every path after
 * a successful open.
 */
#include "libread/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvat::read {

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

file_result read_whole(const char* path, char* buf, std::size_t limit, std::size_t& size,
                       struct stat* st, message& why) {
  size = 0;
  // O_NONBLOCK: a FIFO put in a file's place must not hang the reader.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since writing the message may change errno.
    const int e = errno;
    why << path << ": " << std::strerror(e);
    return e == ENOENT || e == ENOTDIR ? file_result::missing : file_result::unreadable;
  }
  file_result r = file_result::ok;
  if (st && ::fstat(fd, st) != 0) {
    why << path << ": " << std::strerror(errno);
    r = file_result::unreadable;
  } else if (st && !S_ISREG(st->st_mode)) {
    why << path << ": not a regular file";
    r = file_result::unreadable;
  }
  while (r == file_result::ok) {
    // One byte more than the limit tells a file that is too long.
    char spill;
    // With a limit of 4, a file of 4 bytes gets 0 from this extra read and is accepted; one of 5
    // gets 1 and is too large.
    char* const at = size < limit ? buf + size : &spill;
    const std::size_t room = size < limit ? limit - size : 1;
    const ssize_t n = ::read(fd, at, room);
    // A signal arrived before any data: nothing was lost, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why << path << ": " << std::strerror(errno);
      r = file_result::unreadable;
    } else if (n == 0) {
      break;
    } else if (size >= limit) {
      why << path;
      why.printf(": larger than %zu bytes", limit);
      r = file_result::too_large;
    } else {
      size += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return r;
}

}  // namespace korvat::read
