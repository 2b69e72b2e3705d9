// What a reader holds between calls (korvat_reader of korvat/read.h): the
// paths it reads, its patience, its inotify watch, the marker of the last
// cycle it returned and the message of its last failure. Nothing else
// lives between calls, and nothing is shared between readers.
#pragma once

#include <limits.h>

#include <cstddef>

#include "korvat/read.h"
#include "libread/marker_text.h"

struct korvat_reader {
  char state_path[PATH_MAX];
  char marker_path[PATH_MAX];
  char state_dir[PATH_MAX];  // the marker's directory, which korvat_next watches
  char slots_dir[PATH_MAX];
  int patience_ms = 2000;
  int inotify_fd = -1;  // made by the first korvat_next or korvat_fd
  int watch = -1;       // on state_dir; -1 while it does not exist
  // The marker of the last cycle returned; none before the first.
  bool have_last = false;
  std::size_t last_len = 0;
  char last_marker[korvat::read::MARKER_LIMIT];
  char msg[768];
};

namespace korvat::read {

// One cycle into out (and slot files 1..count into slots), its marker's
// text into marker (MARKER_LIMIT bytes) and marker_len. The contract.
int read_cycle(korvat_reader& r, korvat_cycle& out, korvat_slot* slots, int count, char* marker,
               std::size_t& marker_len);

// Whether the arguments of a read are usable; sets the message if not.
bool check_read_args(korvat_reader* r, const korvat_cycle* out, const korvat_slot* slots,
                     int count);

}  // namespace korvat::read
