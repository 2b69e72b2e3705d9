// The command line of korvatctl: a command (status, read or watch) and the
// options that say where the daemon publishes, with the daemon's defaults
// (publish/protocol.h).
// Unlike the daemon, the client refuses what it does not understand.
#pragma once

#include <string>

#include "publish/protocol.h"

namespace korvat::ctl {

enum class ctl_command { status, read, watch, help, version };

enum class read_format { json, shell };

struct ctl_options {
  ctl_command command = ctl_command::help;
  bool json = false;  // status --json
  // read: --format, --next, --follow, --all-slots, --timeout
  read_format format = read_format::json;
  bool next = false;
  bool follow = false;
  bool all_slots = false;
  double timeout_seconds = -1.0;  // none given: wait without end, 2 s of patience
  std::string state_path = STATE_FILE_PATH;
  std::string slots_dir = DEFAULT_SLOTS_DIR;
  double max_age_seconds = 60.0;  // a state file older than this is stale
};

// Options may stand before or after the command; an option's value is the
// next argument ("--state FILE"), as with the daemon. False, with a reason
// in error, for an unknown word, a missing value or a bad number.
bool parse_ctl_options(int argc, const char* const* argv, ctl_options& out, std::string& error);

extern const char* const USAGE;

}  // namespace korvat::ctl
