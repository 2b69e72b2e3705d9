// Wakes the client when the daemon publishes a new state file: an inotify
// watch on the file's directory, where the daemon renames each new state
// file into place (or rewrites it in place where renames are refused).
// While that directory does not exist, its nearest existing ancestor is
// watched instead, so the client also learns when the daemon first makes
// it; a directory that is removed or moved away is followed the same way.
#pragma once

#include <string>

namespace korvat::ctl {

class state_watch {
 public:
  explicit state_watch(const std::string& state_path);
  ~state_watch();
  state_watch(const state_watch&) = delete;
  state_watch& operator=(const state_watch&) = delete;

  // The descriptor to wait on for reading; -1 when inotify is unavailable.
  int fd() const { return fd_; }

  // Reads every pending event; true when the state file may have changed
  // and is worth another look. Never blocks.
  bool consume();

 private:
  void arm();

  std::string dir_;   // the state file's directory
  std::string name_;  // the state file's name in it
  int fd_ = -1;
  int wd_ = -1;
  bool on_dir_ = false;  // watching dir_ itself, not an ancestor
};

}  // namespace korvat::ctl
