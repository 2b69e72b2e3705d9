/*
 * Reduces each path to the directory entry a write would replace, a parent directory's identity
 * plus a last name, and compares those. find_path_collision builds the entries of the fixed files
 * and the identity of the slots directory, then tests each given option path against them and
 * against the option accepted before it. find_non_regular_file works apart from this, on what stat
 * finds at the end of the path. Both return a description of the first problem met, --checkpoint
 * before --metrics, or an empty string.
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
    full = (::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string()) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Runs once more when at equals the size, which yields an empty last part and ends the loop.
  // "/a/./b/../c" pushes a and b, pops b, pushes c and gives "/a/c".
  while (at <= full.size()) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(at, slash - at);
    if (part == "..") {
      // At the root ".." has nothing to pop and stays at the root, as the kernel treats it.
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
  // O_PATH needs no read permission on the directory itself, so one the daemon may pass through
  // but not list is still identified.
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

bool same_dir(const dir_identity& a, const dir_identity& b) {
  if (a.known && b.known) return a.dev == b.dev && a.ino == b.ino;
  // One known and one unknown directory never match; the text decides only when neither could be
  // opened.
  return !a.known && !b.known && a.text == b.text;
}

// The directory entry a write to a path replaces.
struct entry {
  dir_identity parent;
  std::string name;
};

// With follow_last false a symlink in the last component is itself the entry compared; with true
// the entry is the one the link leads to.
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

std::string find_path_collision(const run_config& cfg, const published_paths& fixed) {
  struct own_file {
    entry where;
    const char* what;
    const char* path;
  };
  const std::string lock = std::string(fixed.state_dir) + "/" + LOCK_FILE_NAME;
  const own_file fixed_files[] = {
      {entry_of(fixed.state_file, false), "the state file", fixed.state_file},
      {entry_of(fixed.cycle_marker, false), "the cycle marker", fixed.cycle_marker},
      {entry_of(lock, false), "the instance lock", lock.c_str()},
      {entry_of(fixed.bit_word, true), "the bit word", fixed.bit_word},
  };
  // An empty slots_dir stands for the root; opened as it is, it would fail and be compared by the
  // working directory's text.
  const dir_identity slots = identify_dir(cfg.slots_dir.empty() ? "/" : cfg.slots_dir);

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
    const std::string lead = std::string(option) + " " + given + " collides with ";
    for (const own_file& f : fixed_files)
      if (same_entry(e, f.where)) return lead + f.what + " " + f.path;
    // Any name directly inside the slots directory is refused, whether or not a slot file has it;
    // a path in a subdirectory passes.
    if (same_dir(e.parent, slots)) return lead + "the slots directory " + cfg.slots_dir;
    // When --metrics is tested, seen can hold only the --checkpoint entry, which is why the
    // message can name that option outright.
    for (const entry& other : seen)
      if (same_entry(e, other)) return lead + "--checkpoint " + cfg.checkpoint_path;
    seen.push_back(e);
  }
  return {};
}

std::string find_non_regular_file(const run_config& cfg) {
  const struct {
    const char* option;
    const std::string& given;
  } added[] = {{"--checkpoint", cfg.checkpoint_path}, {"--metrics", cfg.metrics_path}};
  for (const auto& [option, given] : added) {
    struct stat st;
    // A path that stat cannot resolve passes, a dangling symlink included, since no existing
    // object is found there to protect.
    if (given.empty() || ::stat(given.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    return std::string(option) + " " + given + " is " + kind_of(st.st_mode) +
           ", not a regular file: it is never replaced";
  }
  return {};
}

}  // namespace korvat
