// The names around one checkpoint file, formed once at start-up so that a
// save allocates nothing: the file as given, the file saves replace (the
// given path with the symlinks of its last component followed, so a link
// stays a link), that target's directory, and the temporary a save writes
// first ("TARGET.tmp.<pid>").
#pragma once

#include <string>

#include "base/path_parts.h"

namespace korvat {

struct checkpoint_paths {
  std::string file;       // as given; what log lines name
  std::string target;     // file with the symlinks of its last component followed
  std::string dir;        // target's directory, "." for a bare name
  std::string base;       // target's last component
  std::string temporary;  // target + ".tmp." + pid
};

checkpoint_paths make_checkpoint_paths(const std::string& file);

// path with the symlinks of its last component followed (at most 40 of
// them; a dangling link gives the path it points to). Relative link texts
// are taken from the link's own directory.
std::string follow_symlinks(const std::string& path);

// Removes the temporaries of this checkpoint ("<base>.tmp.<pid>") that an
// earlier run left when it was killed mid-save: those of processes no
// longer alive, and any of this process's pid. Failures are ignored: a
// temporary never stands in for the checkpoint.
void remove_checkpoint_temporaries(const checkpoint_paths& p);

}  // namespace korvat
