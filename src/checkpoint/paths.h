// The names around one checkpoint file, formed once at start-up so that a
// save allocates nothing: the file, its directory, the temporary a save
// writes first ("FILE.tmp.<pid>"), and where a rejected file is set aside
// ("FILE.rejected").
#pragma once

#include <string>

namespace korvat {

struct checkpoint_paths {
  std::string file;
  std::string dir;        // "." for a bare name
  std::string base;       // last component of file
  std::string temporary;  // file + ".tmp." + pid
  std::string rejected;   // file + ".rejected"
};

checkpoint_paths make_checkpoint_paths(const std::string& file);

// Removes every temporary of this checkpoint ("<base>.tmp.<digits>") that an
// earlier run left when it was killed mid-save. Another daemon saving to the
// same file is not supported, so no temporary is spared. Failures are
// ignored: a temporary never stands in for the checkpoint.
void remove_checkpoint_temporaries(const checkpoint_paths& p);

}  // namespace korvat
