// The run configuration and the command-line scan that fills it. The scan
// never fails and never prints: unreadable values read as zero or are
// ignored, and defaults stay in force.
#pragma once

#include <cstdint>
#include <string>

#include "publish/protocol.h"

namespace korvat {

struct run_config {
  std::string slots_dir = DEFAULT_SLOTS_DIR;
  std::int32_t settle_steps = 400;
  std::int32_t update_steps = 200;
  double OMEGA0 = 0.0;  // base angular frequency of every cell
  std::uint32_t genome_fp = 0x88888888u;
  std::uint32_t tick = 0;               // starting tick
  std::string checkpoint_path;          // empty: no checkpoint is read or saved
  std::int32_t checkpoint_every = 100;  // save after every N-th cycle; <= 0: only at a stop
  std::int32_t cycles = 0;              // stop by itself after N cycles; <= 0: never
  std::string metrics_path;             // --metrics: Prometheus textfile; none when empty
  bool help = false;                    // --help or -h: print the usage, start nothing
  bool version = false;                 // --version: print the version, start nothing
};

// Options --slots, --settle, --update, --omega, --checkpoint,
// --checkpoint-every, --cycles and --metrics take the next argument whatever it looks
// like (the three counts read as the step counts do); --help, -h and
// --version, where they stand as words of their own rather than as such a
// value, set help and version; other '-' words are ignored; the first two
// positional words are hexadecimal genome_fp and tick. The last argument is
// never an option's name with a value.
run_config parse_command_line(int argc, const char* const* argv);

}  // namespace korvat
