// korvatctl read: the files of one cycle, read by the contract through the
// readers' library, printed for a script; with --next the next cycle
// published, with --follow one JSON line per cycle until interrupted,
// riding out the daemon's absence (stopped and started again, its
// directory removed, none started yet) and saying once that it is gone and
// once that it is back.
#pragma once

#include "ctl/ctl_options.h"

namespace korvat::ctl {

// Exit statuses of read, as korvatctl(1) lists them: 0 read, 1 nothing
// published or a file missing, 2 usage, 3 slots not of the state file's
// cycle, 4 the daemon publishing (or, with --next and --follow, no new
// cycle) for longer than --timeout, 5 a file malformed.
int exit_status_of(int library_status);

// Seconds as the library's int of milliseconds: rounded up, 0 for none,
// and INT_MAX (about 24.8 days) for anything longer, whatever was written.
int library_ms(double seconds);

int run_read(const ctl_options& o);

}  // namespace korvat::ctl
