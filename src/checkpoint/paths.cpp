#include "checkpoint/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace korvat {

namespace {

// Whether name is base + ".tmp." + one or more digits.
bool is_temporary_of(const char* name, const std::string& base) {
  static constexpr char SUFFIX[] = ".tmp.";
  if (std::strncmp(name, base.c_str(), base.size()) != 0) return false;
  const char* rest = name + base.size();
  if (std::strncmp(rest, SUFFIX, sizeof SUFFIX - 1) != 0) return false;
  const char* digits = rest + sizeof SUFFIX - 1;
  if (*digits == '\0') return false;
  for (const char* c = digits; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

}  // namespace

checkpoint_paths make_checkpoint_paths(const std::string& file) {
  checkpoint_paths p;
  p.file = file;
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    p.dir = ".";
    p.base = file;
  } else {
    p.dir = slash == 0 ? "/" : file.substr(0, slash);
    p.base = file.substr(slash + 1);
  }
  p.temporary = file + ".tmp." + std::to_string(::getpid());
  p.rejected = file + ".rejected";
  return p;
}

void remove_checkpoint_temporaries(const checkpoint_paths& p) {
  DIR* d = ::opendir(p.dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d))
    if (is_temporary_of(e->d_name, p.base)) ::unlinkat(::dirfd(d), e->d_name, 0);
  ::closedir(d);
}

}  // namespace korvat
