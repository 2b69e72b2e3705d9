// A path's directory and last component, split the one way every part of
// the system (daemon and client) splits them. Depends on nothing of ours.
#pragma once

#include <string>

namespace korvat {

// "." for a bare name, "/" for a name at the root.
inline std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace korvat
