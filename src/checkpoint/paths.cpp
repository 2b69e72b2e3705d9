/*
 * Derives from one checkpoint path the names that the rest of the checkpoint code works with, and
 * opens the directory they lie in. Symlinks are followed first, because the directory, base name
 * and temporary are all cut from the resolved target. Clean-up later needs only the held
 * descriptor and the base name, so it resolves no path again.
 */
#include "checkpoint/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvat {

namespace {

// The pid of a temporary of base ("<base>.tmp.<digits>"), or 0 for any
// other name.
long temporary_pid(const char* name, const std::string& base) {
  static constexpr char SUFFIX[] = ".tmp.";
  if (std::strncmp(name, base.c_str(), base.size()) != 0) return 0;
  const char* rest = name + base.size();
  if (std::strncmp(rest, SUFFIX, sizeof SUFFIX - 1) != 0) return 0;
  const char* digits = rest + sizeof SUFFIX - 1;
  if (*digits == '\0') return 0;
  for (const char* c = digits; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return 0;
  const long pid = std::strtol(digits, nullptr, 10);
  return pid > 0 ? pid : -1;  // -1: ours in name, but no process could own it
}

bool owner_alive(long pid) {
  // Our own pid counts as dead, since a leftover may carry a reused number; clean-up must
  // therefore not run while this process is writing its temporary.
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists under
  // another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string follow_symlinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[4096];
    const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
    // A completely filled buffer may hold a truncated link text, so the walk stops at the link
    // itself.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) break;
    const std::string text(link, static_cast<std::size_t>(n));
    // With p "/a/ck", link text "b/x" gives "/a/b/x"; a bare "ck" gives "b/x".
    if (text[0] == '/' || p.find('/') == std::string::npos)
      p = text;
    else
      p = directory_of(p) + "/" + text;
  }
  return p;
}

checkpoint_paths make_checkpoint_paths(const std::string& file) {
  checkpoint_paths p;
  p.file = file;
  p.target = follow_symlinks(file);
  p.dir = directory_of(p.target);
  p.base = base_name_of(p.target);
  p.temporary_name = p.base + ".tmp." + std::to_string(::getpid());
  p.temporary = p.target + ".tmp." + std::to_string(::getpid());
  p.held_err = p.held.open(p.dir);
  return p;
}

void remove_checkpoint_temporaries(const checkpoint_paths& p) {
  if (!p.held.held()) return;
  // A description of its own: the held one's offset stays where it is.
  const int fd = ::openat(p.held.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd and closedir closes it; only the failure path closes it
  // directly.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const long pid = temporary_pid(e->d_name, p.base);
    if (pid != 0 && !owner_alive(pid)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace korvat
