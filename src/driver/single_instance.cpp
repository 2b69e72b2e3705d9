#include "driver/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace korvat {

instance_lock lock_instance(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return instance_lock::unavailable;
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r == 0) return instance_lock::held;  // fd stays open: the lock lives with the process
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? instance_lock::busy : instance_lock::unavailable;
}

}  // namespace korvat
