#include "driver/path_checks.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "checkpoint/paths.h"

namespace korvat {

namespace {

// Absolute, with ".", ".." and repeated slashes resolved by the text alone.
std::string lexically_normal(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    full = (::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string()) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= full.size()) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(at, slash - at);
    if (part == "..") {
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

// The directory's real path where it exists, else its normal text.
std::string real_directory(const std::string& dir) {
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) != nullptr) return real;
  return lexically_normal(dir);
}

}  // namespace

std::string canonical_path(const std::string& path) {
  const std::string target = lexically_normal(follow_symlinks(lexically_normal(path)));
  const std::string dir = real_directory(directory_of(target));
  return (dir == "/" ? "" : dir) + "/" + base_name_of(target);
}

std::string find_path_collision(const run_config& cfg, const published_paths& fixed) {
  struct own_file {
    std::string path;
    const char* what;
  };
  const std::vector<own_file> fixed_files = {
      {canonical_path(fixed.state_file), "the state file"},
      {canonical_path(fixed.cycle_marker), "the cycle marker"},
      {canonical_path(fixed.bit_word), "the bit word"},
  };
  const std::string slots = real_directory(cfg.slots_dir.empty() ? "/" : cfg.slots_dir);

  struct added_file {
    const char* option;
    const std::string& given;
  };
  const added_file added[] = {{"--checkpoint", cfg.checkpoint_path},
                              {"--metrics", cfg.metrics_path}};
  std::vector<std::string> seen;
  for (const auto& [option, given] : added) {
    if (given.empty()) continue;
    const std::string path = canonical_path(given);
    const std::string lead = std::string(option) + " " + given + " collides with ";
    for (const own_file& f : fixed_files)
      if (path == f.path) return lead + f.what + " " + f.path;
    if (directory_of(path) == slots || path == slots)
      return lead + "the slots directory " + cfg.slots_dir;
    for (const std::string& other : seen)
      if (path == other) return lead + "--checkpoint " + cfg.checkpoint_path;
    seen.push_back(path);
  }
  return {};
}

}  // namespace korvat
