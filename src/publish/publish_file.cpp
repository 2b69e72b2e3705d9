#include "publish/publish_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvat {

void publish_file(const char* path, const char* bytes, std::size_t len) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace korvat
