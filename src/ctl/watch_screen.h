// `korvatctl watch`: the live full-screen view. It reads the published
// files again whenever inotify reports a new state file (never on a timer;
// a one-second clock only refreshes the age shown), redraws on resize, and
// leaves the terminal as it found it on q, Ctrl-C or SIGTERM.
#pragma once

#include "ctl/ctl_options.h"

namespace korvat::ctl {

// Runs until the user quits; returns the exit status (0, or 1 when the
// terminal cannot be used).
int run_watch(const ctl_options& o);

}  // namespace korvat::ctl
