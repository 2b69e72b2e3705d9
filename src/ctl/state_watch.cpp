#include "ctl/state_watch.h"

#include "base/path_parts.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "publish/protocol.h"

namespace korvat::ctl {

namespace {

// On the state file's directory: the file arriving by rename, written in
// place, or going; and the directory itself going.
constexpr std::uint32_t DIR_EVENTS = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                     IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
// On an ancestor: something appearing in it (perhaps the next directory
// down), or the ancestor itself going.
constexpr std::uint32_t ANCESTOR_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

state_watch::state_watch(const std::string& state_path) {
  dir_ = directory_of(state_path);
  name_ = base_name_of(state_path);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  arm();
}

state_watch::~state_watch() {
  if (fd_ >= 0) ::close(fd_);
}

void state_watch::arm() {
  if (fd_ < 0) return;
  if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
  wd_ = -1;
  on_dir_ = false;
  std::string d = dir_;
  for (int depth = 0; depth < 256; ++depth) {
    // The directory's identity before the watch: should it be replaced in
    // between, the next look at the path finds a mismatch and moves the
    // watch, where the other order would leave it on the old one for good.
    struct stat st {};
    const bool known = d == dir_ && ::stat(dir_.c_str(), &st) == 0;
    wd_ =
        ::inotify_add_watch(fd_, d.c_str(), d == dir_ ? DIR_EVENTS | IN_ONLYDIR : ANCESTOR_EVENTS);
    if (wd_ >= 0) {
      on_dir_ = d == dir_;
      dev_ = known ? st.st_dev : 0;
      ino_ = known ? st.st_ino : 0;
      return;
    }
    const std::string up = directory_of(d);
    if (up == d) return;  // not even the root could be watched
    d = up;
  }
}

bool state_watch::consume() {
  if (fd_ < 0) return false;
  alignas(inotify_event) char buf[8192];
  bool changed = false;
  bool rearm = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: one more look covers them
        continue;
      }
      if (e->wd != wd_) continue;  // of a watch already given up
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        rearm = true;
        changed = true;
      } else if (!on_dir_) {
        rearm = true;  // something appeared on the way down: look again
        changed = true;
      } else if (e->len > 0 && (name_ == e->name ||  // or the marker, a cycle's last file
                                std::strcmp(e->name, CYCLE_MARKER_NAME) == 0)) {
        changed = true;
      }
    }
  }
  if (rearm) arm();
  return changed;
}

bool state_watch::path_moved() {
  if (fd_ < 0) return false;
  struct stat st {};
  const bool exists = ::stat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const bool same = on_dir_ ? exists && st.st_dev == dev_ && st.st_ino == ino_ : !exists;
  if (same) return false;
  arm();
  return true;
}

}  // namespace korvat::ctl
