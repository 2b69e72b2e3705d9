// The names around one checkpoint file, formed once at start-up so that a
// save allocates nothing: the file as given, the file saves replace (the
// given path with the symlinks of its last component followed, so a link
// stays a link), that target's directory, and the temporary a save writes
// first ("TARGET.tmp.<pid>"). The directory is opened then and held for the
// run: reads, saves, set-asides and the removal of old temporaries all go
// through that descriptor, so a directory swapped later for a link (into
// /run/lattice, say) is never followed.
#pragma once

#include <string>

#include "base/held_directory.h"
#include "base/path_parts.h"

namespace korvat {

struct checkpoint_paths {
  std::string file;            // as given; what log lines name
  std::string target;          // file with the symlinks of its last component followed
  std::string dir;             // target's directory, "." for a bare name
  std::string base;            // target's last component
  std::string temporary;       // target + ".tmp." + pid
  std::string temporary_name;  // temporary's last component
  held_directory held;         // dir, as it was when the paths were formed
  int held_err = 0;            // errno of opening dir then; 0 when held
};

// Forms the names and opens their directory (nothing is held when it
// cannot be opened: every save then fails at create with held_err).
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
