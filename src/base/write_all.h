// Writing a whole buffer to a file descriptor: the one loop every writer of
// the daemon uses. Depends on nothing of ours.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace korvat {

// Writes bytes[0, len) to fd, again after an interrupted or partial write.
// False with errno set when a write fails; a write that makes no progress
// and reports no error counts as a full disk (ENOSPC).
inline bool write_all(int fd, const void* bytes, std::size_t len) {
  const char* at = static_cast<const char*>(bytes);
  while (len > 0) {
    const ssize_t n = ::write(fd, at, len);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace korvat
