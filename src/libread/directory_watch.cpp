#include "libread/directory_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace korvat::read {

namespace {

// On the directory: the marker renamed in, or written in place and
// closed; the directory itself going.
constexpr std::uint32_t DIR_EVENTS = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// On its ancestor: a name appearing, going or replaced (the directory made,
// removed, or a symbolic link re-pointed by a rename over it); the ancestor
// itself going.
constexpr std::uint32_t UP_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// A watch ends with these.
constexpr std::uint32_t GONE = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// path's parent, in place and by its text, so that a symbolic link's own
// directory is watched rather than its target's: "/a/b" -> "/a", "a" ->
// ".", "/" and "." have none (false).
bool to_parent(char* path) {
  std::size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;  // "a/b/" is "a/b"
  std::size_t slash = n;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0) {  // a bare name
    if ((n == 1 && path[0] == '.') || (n == 2 && path[0] == '.' && path[1] == '.')) return false;
    std::strcpy(path, ".");
    return true;
  }
  if (n == 1) return false;  // the root
  std::size_t end = slash - 1;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) end = 1;  // "/a" -> "/"
  path[end] = '\0';
  return true;
}

bool directory_at(const char* path, struct stat& st) {
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool add_to(int epoll_fd, int fd, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e) == 0;
}

}  // namespace

bool directory_watch::open(const char* dir) {
  close();
  dir_path_ = dir;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  look_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || inotify_fd_ < 0 || look_fd_ < 0 ||
      !add_to(epoll_fd_, inotify_fd_, EPOLLIN) || !add_to(epoll_fd_, look_fd_, EPOLLIN)) {
    const int e = errno;
    close();
    errno = e;
    return false;
  }
  // The mount table is readable always and "urgent" after each change.
  mounts_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mounts_fd_ >= 0 && !add_to(epoll_fd_, mounts_fd_, EPOLLPRI)) {
    ::close(mounts_fd_);
    mounts_fd_ = -1;
  }
  arm(true);  // a cycle may be there already: let a caller look once
  return true;
}

void directory_watch::close() {
  for (int* fd : {&epoll_fd_, &inotify_fd_, &mounts_fd_, &look_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  dir_ = {};
  up_ = {};
  up_path_[0] = '\0';
}

void directory_watch::drop(watched& w, bool kernel_dropped) {
  const watched& other = &w == &dir_ ? up_ : dir_;
  // Both may be one watch (a directory linked to its own ancestor).
  if (w.wd >= 0 && !kernel_dropped && w.wd != other.wd) ::inotify_rm_watch(inotify_fd_, w.wd);
  w = {};
}

bool directory_watch::place(watched& w, const char* path, dev_t dev, ino_t ino,
                            std::uint32_t mask) {
  drop(w, false);
  // IN_MASK_ADD: should both watches be on one inode, neither mask is lost.
  w.wd = ::inotify_add_watch(inotify_fd_, path, mask | IN_ONLYDIR | IN_MASK_ADD);
  w.tried = true;
  w.dev = dev;
  w.ino = ino;
  return w.wd >= 0;
}

void directory_watch::arm(bool signal) {
  if (inotify_fd_ < 0) return;
  bool moved = false;
  // Again while the directory changes under the arming (made between the
  // look and the watch on its parent, say), a few times at most.
  for (int round = 0; round < 8; ++round) {
    struct stat st {};
    const bool exists = directory_at(dir_path_, st);
    if (exists && (!dir_.tried || dir_.dev != st.st_dev || dir_.ino != st.st_ino))
      moved |= place(dir_, dir_path_, st.st_dev, st.st_ino, DIR_EVENTS);
    else if (!exists && dir_.tried) {
      drop(dir_, false);
      moved = true;
    }

    char up[PATH_MAX];
    std::strcpy(up, dir_path_);
    struct stat ust {};
    bool found = false;
    while (!found && to_parent(up)) found = directory_at(up, ust);
    if (found && (!up_.tried || up_.dev != ust.st_dev || up_.ino != ust.st_ino ||
                  std::strcmp(up, up_path_) != 0)) {
      moved |= place(up_, up, ust.st_dev, ust.st_ino, UP_EVENTS);
      std::strcpy(up_path_, up);
    } else if (!found && up_.tried) {
      drop(up_, false);
      up_path_[0] = '\0';
    }

    struct stat again {};
    const bool exists_now = directory_at(dir_path_, again);
    if (exists_now == exists &&
        (!exists || (again.st_dev == st.st_dev && again.st_ino == st.st_ino)))
      break;
  }
  if (moved && signal) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(look_fd_, &one, sizeof one);
  }
}

void directory_watch::refresh() {
  if (inotify_fd_ < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (!(e->mask & GONE)) continue;
      for (watched* w : {&dir_, &up_})
        if (w->wd >= 0 && e->wd == w->wd) drop(*w, (e->mask & IN_IGNORED) != 0);
    }
  }
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(look_fd_, &count, sizeof count);
  // Asking the epoll descriptor takes the mount table's "changed" (read by
  // its poll) and leaves no source ready that has nothing to say.
  epoll_event ready[4];
  for (int i = 0; i < 4 && ::epoll_wait(epoll_fd_, ready, 4, 0) > 0; ++i) {
  }
  arm(false);  // the caller looks next
}

}  // namespace korvat::read
