/*
 * Reads the arguments in one pass, then checks that the options fit the command and each other.
 * The second step waits for the end of the pass because options may come before the command.
 * Fields of out that no argument names keep their values, and a failed parse may leave out partly
 * filled.
 */
#include "ctl/ctl_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvat::ctl {

namespace {

// A number of seconds above 0.
bool seconds_value(const char* v, double& s) {
  // The whole text must be the number: "5s" stops short of end and is refused. from_chars also
  // takes "inf" and "nan", which isfinite turns away.
  const char* end = v + std::strlen(v);
  const auto r = std::from_chars(v, end, s);
  return r.ec == std::errc{} && r.ptr == end && std::isfinite(s) && s > 0.0;
}

}  // namespace

const char* const USAGE =
    "usage: korvatctl [--state FILE] [--slots DIR] [--max-age SECONDS] status [--json]\n"
    "       korvatctl [--state FILE] [--slots DIR] read [--format json|shell] [--all-slots]\n"
    "                 [--next | --follow] [--timeout SECONDS]\n"
    "       korvatctl [--state FILE] [--slots DIR] [--max-age SECONDS] watch\n"
    "       korvatctl --help | --version\n";

bool parse_ctl_options(int argc, const char* const* argv, ctl_options& out, std::string& error) {
  bool have_command = false;
  bool read_only = false;  // an option that goes with read alone
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takes_value =
        a == "--state" || a == "--slots" || a == "--max-age" || a == "--format" || a == "--timeout";
    // Checked ahead of the branches, so that each argv[++i] below stays within argc.
    if (takes_value && i + 1 >= argc) {
      error = "option " + a + " needs a value";
      return false;
    }
    if (a == "--state") {
      out.state_path = argv[++i];
    } else if (a == "--slots") {
      out.slots_dir = argv[++i];
    } else if (a == "--max-age" || a == "--timeout") {
      const char* v = argv[++i];
      double s = 0.0;
      if (!seconds_value(v, s)) {
        error = a + " takes a number of seconds above 0, not '" + v + "'";
        return false;
      }
      (a == "--max-age" ? out.max_age_seconds : out.timeout_seconds) = s;
      read_only = read_only || a == "--timeout";
    } else if (a == "--format") {
      const std::string v = argv[++i];
      if (v != "json" && v != "shell") {
        error = "--format takes json or shell, not '" + v + "'";
        return false;
      }
      out.format = v == "json" ? read_format::json : read_format::shell;
      read_only = true;
    } else if (a == "--next" || a == "--follow" || a == "--all-slots") {
      (a == "--next" ? out.next : a == "--follow" ? out.follow : out.all_slots) = true;
      read_only = true;
    } else if (a == "--json") {
      out.json = true;
    } else if (a == "--help" || a == "-h") {
      // Ends the parse at once, so later arguments and the checks after the loop are skipped:
      // "read --json --help" succeeds, while an unknown word before --help still fails.
      out.command = ctl_command::help;
      return true;
    } else if (a == "--version") {
      out.command = ctl_command::version;
      // A second command word fails this test and is reported below: "status read" gives
      // "unexpected argument 'read'".
      return true;
    } else if (!have_command && (a == "status" || a == "read" || a == "watch")) {
      out.command = a == "status" ? ctl_command::status
                    : a == "read" ? ctl_command::read
                                  : ctl_command::watch;
      have_command = true;
    } else {
      error = "unexpected argument '" + a + "'";
      return false;
    }
  }
  if (!have_command) {
    error = "no command given";
    return false;
  }
  // Testing after the loop makes "--json status" and "status --json" equal.
  if (out.json && out.command != ctl_command::status) {
    error = "--json goes with status only";
    return false;
  }
  if (read_only && out.command != ctl_command::read) {
    error = "--format, --next, --follow, --all-slots and --timeout go with read only";
    return false;
  }
  if (out.next && out.follow) {
    error = "--next and --follow do not go together";
    return false;
  }
  // JSON is the default format, so only an explicit "--format shell" conflicts here.
  if (out.follow && out.format == read_format::shell) {
    error = "--follow writes JSON Lines: --format shell does not go with it";
    return false;
  }
  return true;
}

}  // namespace korvat::ctl
