/*
 * Reduces each path to a directory entry, that is, its parent directory's identity and its last
 * name, and compares entries to find two paths that write to one place. Both collision checks
 * build the list of the daemon's own files afresh on each call, so the answer reflects the file
 * system at that moment. They test an added file against that list first, then against the other
 * added file, and return the first clash as a message. The check for non-regular files is separate
 * and looks at what a path leads to, not at entries.
 */
#include "driver/path_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "checkpoint/paths.h"
#include "driver/single_instance.h"

namespace korvat {

namespace {

// Absolute, with ".", ".." and repeated slashes resolved by the text alone:
// only for naming an entry whose directory does not exist.
std::string lexically_normal(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    // When the working directory cannot be read, a relative path is taken from the root.
    full = (::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string()) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  // The bound includes size() so that a path ending in a slash gets one last, empty part; substr
  // accepts that position and the part is dropped.
  while (at <= full.size()) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(at, slash - at);
    if (part == "..") {
      // A ".." at the root stays there, as in the kernel: "/a/../../b/./c" becomes "/b/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// A directory as the kernel reaches it.
struct dir_identity {
  bool known = false;  // false: it cannot be opened (it does not exist, say)
  dev_t dev = 0;
  ino_t ino = 0;
  std::string text;  // its lexically normal path, for when it is not known
};

dir_identity identify_dir(const std::string& dir) {
  dir_identity id;
  id.text = lexically_normal(dir);
  // O_PATH needs no read permission on the directory itself, so an unreadable one is still known
  // by device and inode.
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return id;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  ::close(fd);
  return id;
}

// A directory that opens and one that does not are never the same; the texts decide only when
// neither could be identified.
bool same_dir(const dir_identity& a, const dir_identity& b) {
  if (a.known && b.known) return a.dev == b.dev && a.ino == b.ino;
  return !a.known && !b.known && a.text == b.text;
}

// The directory entry a write to a path replaces.
struct entry {
  dir_identity parent;
  std::string name;
};

// With follow_last false, a symlink in the last place is itself the entry compared; with true, the
// entry is the one it leads to.
entry entry_of(const std::string& path, bool follow_last) {
  const std::string target = follow_last ? follow_symlinks(path) : path;
  return {identify_dir(directory_of(target)), base_name_of(target)};
}

bool same_entry(const entry& a, const entry& b) {
  return a.name == b.name && same_dir(a.parent, b.parent);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

namespace {

// The daemon's own files that an added file must never be.
struct own_file {
  entry where;
  const char* what;
  std::string path;
};

struct own_files {
  own_file fixed[4];
  // Compared with the parent of an added file, so any name directly inside collides, but not one
  // in a subdirectory.
  dir_identity slots;
};

// An empty slots_dir stands for the root here: an empty path cannot be opened, and its text would
// come out as the working directory.
own_files own_files_of(const run_config& cfg, const published_paths& fixed) {
  const std::string lock = std::string(fixed.state_dir) + "/" + LOCK_FILE_NAME;
  return {{{entry_of(fixed.state_file, false), "the state file", fixed.state_file},
           {entry_of(fixed.cycle_marker, false), "the cycle marker", fixed.cycle_marker},
           {entry_of(lock, false), "the instance lock", lock},
           {entry_of(fixed.bit_word, true), "the bit word", fixed.bit_word}},
          identify_dir(cfg.slots_dir.empty() ? "/" : cfg.slots_dir)};
}

// The line for an added file at e that is one of the daemon's own files or
// in its slots directory; empty otherwise.
std::string own_collision(const entry& e, const char* option, const std::string& given,
                          const own_files& own, const run_config& cfg) {
  const std::string lead = std::string(option) + " " + given + " collides with ";
  // The fixed files come before the slots directory, so a file that matches both is reported by
  // its own name.
  for (const own_file& f : own.fixed)
    if (same_entry(e, f.where)) return lead + f.what + " " + f.path;
  if (same_dir(e.parent, own.slots)) return lead + "the slots directory " + cfg.slots_dir;
  return {};
}

// A last component that only a directory can have: "x/", "x/.", "x/..".
bool names_a_directory(const std::string& path) {
  const std::string last = base_name_of(path);
  return last.empty() || last == "." || last == "..";
}

}  // namespace

std::string find_path_collision(const run_config& cfg, const published_paths& fixed) {
  const own_files own = own_files_of(cfg, fixed);
  struct added_file {
    const char* option;
    const std::string& given;
  };
  const added_file added[] = {{"--checkpoint", cfg.checkpoint_path},
                              {"--metrics", cfg.metrics_path}};
  std::vector<entry> seen;
  for (const auto& [option, given] : added) {
    if (given.empty()) continue;
    const entry e = entry_of(given, true);
    if (std::string line = own_collision(e, option, given, own, cfg); !line.empty()) return line;
    // Only --checkpoint can be in seen by now, because it comes first in added; the message relies
    // on that order. With an existing /a, "/a/x" and "/a/./x" meet here.
    for (const entry& other : seen)
      if (same_entry(e, other))
        return std::string(option) + " " + given + " collides with --checkpoint " +
               cfg.checkpoint_path;
    seen.push_back(e);
  }
  return {};
}

std::string find_held_collision(const run_config& cfg, const published_paths& fixed,
                                const char* option, const std::string& given,
                                const held_directory& dir, const std::string& name) {
  struct stat st;
  // Empty here means that nothing was judged, so the result counts only while dir is held.
  if (!dir.held() || ::fstat(dir.fd(), &st) != 0) return {};
  // Marked known, so the device and inode decide and the path text is never compared.
  entry e{{true, st.st_dev, st.st_ino, dir.path()}, name};
  if (std::string line = own_collision(e, option, given, own_files_of(cfg, fixed), cfg);
      !line.empty())
    return line;
  // The other added file, as the start judged it.
  const bool metrics = std::string(option) == "--metrics";
  const std::string& other = metrics ? cfg.checkpoint_path : cfg.metrics_path;
  if (!other.empty() && same_entry(e, entry_of(other, true)))
    return std::string(option) + " " + given + " collides with " +
           (metrics ? "--checkpoint " : "--metrics ") + other;
  return {};
}

std::string find_non_regular_file(const run_config& cfg) {
  const struct {
    const char* option;
    const std::string& given;
  } added[] = {{"--checkpoint", cfg.checkpoint_path}, {"--metrics", cfg.metrics_path}};
  for (const auto& [option, given] : added) {
    if (given.empty()) continue;
    struct stat st;
    // stat follows symlinks, so a link to a device is refused; a missing file or a dangling link
    // goes on to the name test.
    if (::stat(given.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return std::string(option) + " " + given + " is " + kind_of(st.st_mode) +
             ", not a regular file: it is never replaced";
    // Reached by paths that stat could not resolve, such as "new/" where new does not exist; an
    // existing directory was already refused above.
    if (names_a_directory(given) || names_a_directory(follow_symlinks(given)))
      return std::string(option) + " " + given +
             " names a directory, not a regular file: it is never replaced";
  }
  return {};
}

}  // namespace korvat
