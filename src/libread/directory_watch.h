// Watching the marker's directory wherever it is now: before it exists,
// after it is removed and made again, mounted over or re-pointed as a
// symbolic link. One pollable descriptor (epoll) holds three sources:
//   - an inotify watch on the directory (the marker renamed in or written
//     and closed; the directory itself going) and one on the nearest
//     existing ancestor (names appearing, going or re-pointed in it);
//   - the mount table (/proc/self/mountinfo), which wakes on any mount;
//   - an eventfd that says "look again" when the watches were moved, since
//     a marker renamed into a directory before its watch existed would
//     otherwise wake no one.
// The watched directory's identity (device and inode) is checked at every
// refresh and arm, so a change that inotify cannot report (a mount in
// another namespace) is still found at the next call.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstdint>

namespace korvat::read {

class directory_watch {
 public:
  directory_watch() = default;
  directory_watch(const directory_watch&) = delete;
  directory_watch& operator=(const directory_watch&) = delete;
  ~directory_watch() { close(); }

  // Opens the descriptors and arms the watches on dir (a path that must
  // outlive the watch). False with errno set when the system refuses.
  bool open(const char* dir);
  bool is_open() const { return epoll_fd_ >= 0; }
  void close();

  // The caller's descriptor: readable when the marker or its directory
  // may have changed.
  int fd() const { return epoll_fd_; }

  // Moves the watches to where the directory is now; makes fd() readable
  // when they moved (for a caller who has yet to look).
  void arm() { arm(true); }

  // Takes every event queued on fd() (never blocking) and moves the
  // watches; the caller then looks at the marker.
  void refresh();

  // Whether the directory itself is watched (false while it is missing or
  // cannot be watched: then only its ancestor's events and the next call
  // tell a change).
  bool on_directory() const { return dir_.wd >= 0; }

 private:
  struct watched {
    int wd = -1;         // -1: none (or the system refused one)
    bool tried = false;  // a watch was asked for this identity
    dev_t dev = 0;
    ino_t ino = 0;
  };
  void arm(bool signal);
  // Watches path (of identity dev/ino) with mask in w, dropping what w held.
  bool place(watched& w, const char* path, dev_t dev, ino_t ino, std::uint32_t mask);
  void drop(watched& w, bool kernel_dropped);

  const char* dir_path_ = nullptr;
  int epoll_fd_ = -1;
  int inotify_fd_ = -1;
  int mounts_fd_ = -1;  // /proc/self/mountinfo; -1 where there is no /proc
  int look_fd_ = -1;    // eventfd: the watches moved
  watched dir_;         // on the directory
  watched up_;          // on its nearest existing ancestor
  char up_path_[PATH_MAX] = "";
};

}  // namespace korvat::read
