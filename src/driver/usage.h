// The usage and the version line, which --help and --version print in place of a run.
#pragma once

#include "driver/command_line.h"

namespace korvat {

// Writes the usage to standard output when cfg.help is set, else the version
// line ("korvat VERSION (sine/cosine: BACKEND, level: LEVEL)"). Returns
// the exit status: 0, or 1 with a log line when standard output refuses it.
int print_usage_or_version(const run_config& cfg);

}  // namespace korvat
