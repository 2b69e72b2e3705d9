// Wakes the client when the daemon publishes a new state file: an inotify
// watch on the file's directory, where the daemon renames each new state
// file into place (or rewrites it in place where renames are refused).
// While that directory does not exist, its nearest existing ancestor is
// watched instead, so the client also learns when the daemon first makes
// it; a directory that is removed or moved away is followed the same way,
// and so is one whose ancestor is renamed (inotify says nothing of that:
// a look at the path once a second finds it). The cycle marker beside the
// state file wakes it too, as it is the last file a cycle writes.
#pragma once

#include <sys/types.h>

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

  // Whether the state file's directory path now leads somewhere else than
  // the directory watched (an ancestor renamed and made anew, say); the
  // watch then moves there, and true says the file is worth another look.
  bool path_moved();

 private:
  void arm();

  std::string dir_;   // the state file's directory
  std::string name_;  // the state file's name in it
  int fd_ = -1;
  int wd_ = -1;
  bool on_dir_ = false;  // watching dir_ itself, not an ancestor
  dev_t dev_ = 0;        // the directory watched, when on_dir_
  ino_t ino_ = 0;
};

}  // namespace korvat::ctl
