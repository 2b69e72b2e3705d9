// What a reader holds between calls (korvat_reader of korvat/read.h): the
// paths it reads, its patience, its directory watch, the cycle it last
// returned, a publication it is waiting out and the message of its last
// failure. Nothing else lives between calls, and nothing is shared between
// readers.
#pragma once

#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "korvat/read.h"
#include "libread/directory_watch.h"
#include "libread/marker_text.h"
#include "libread/message.h"

// A cycle by its marker: a new RUN or CYCLE is a new cycle, whatever the
// rest of the marker's text says.
struct korvat_cycle_id {
  std::uint64_t run = 0, cycle = 0;
  bool operator==(const korvat_cycle_id& o) const { return run == o.run && cycle == o.cycle; }
};

struct korvat_reader {
  char state_path[PATH_MAX];
  char marker_path[PATH_MAX];
  char state_dir[PATH_MAX];  // the marker's directory, which the watch follows
  char slots_dir[PATH_MAX];
  int patience_ms = 2000;
  korvat::read::directory_watch watch;  // opened by the first korvat_next or korvat_fd
  // The last cycle returned (or, for a reader that has returned none, the
  // one published at its first korvat_next, when there was one).
  bool has_last = false;
  korvat_cycle_id last;
  bool baseline_taken = false;  // by a first korvat_next, or a cycle returned
  // A publication seen unfinished: since when (monotonic ms), and whether
  // a korvat_next has already said it outlasted the patience.
  bool waiting_out = false;
  korvat_cycle_id publishing;
  double publishing_since_ms = 0.0;
  bool publishing_told = false;
  char msg[768];
};

namespace korvat::read {

// What one look at the files found.
enum class look {
  cycle,       // one cycle's files: status is KORVAT_OK or KORVAT_SLOTS_STALE
  seen,        // the marker names the cycle `skip`: the files were not read
  failed,      // the files are at fault under a marker that did not change: status says how
  missing,     // no marker (or no directory)
  unreadable,  // a marker that could not be read: status says how
  malformed,   // a marker that is not in the daemon's form (perhaps caught mid-rewrite)
  publishing,  // a marker that says "publishing"
  overlapped,  // a publication changed the marker during the read
};

// One look, never waiting: the marker, then (when it says "published" and
// is not `skip`) the state file and slot files 1..count, then the marker
// again. out.marker holds the marker's fields whenever it parsed; why
// says what went wrong. *status is set for cycle, failed and unreadable.
look look_once(const korvat_reader& r, korvat_cycle& out, korvat_slot* slots, int count,
               const korvat_cycle_id* skip, int* status, message& why);

// What a marker that has said "publishing" since `since` (seconds since
// the epoch) tells: for how long, and whether the daemon that wrote it
// still runs.
void still_publishing(const korvat_reader& r, double since, long pid, message& why);

// Whether the arguments of a read are usable; sets the message if not.
bool check_read_args(korvat_reader* r, const korvat_cycle* out, const korvat_slot* slots,
                     int count);

double monotonic_ms();

// Keeps the caller's errno across an entry point.
class errno_kept {
 public:
  errno_kept();
  ~errno_kept();
  errno_kept(const errno_kept&) = delete;
  errno_kept& operator=(const errno_kept&) = delete;

 private:
  int saved_;
};

}  // namespace korvat::read
