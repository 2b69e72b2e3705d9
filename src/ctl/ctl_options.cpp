#include "ctl/ctl_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvat::ctl {

const char* const USAGE =
    "usage: korvatctl [--state FILE] [--slots DIR] [--max-age SECONDS] status [--json]\n"
    "       korvatctl [--state FILE] [--slots DIR] [--max-age SECONDS] watch\n"
    "       korvatctl --help | --version\n";

bool parse_ctl_options(int argc, const char* const* argv, ctl_options& out, std::string& error) {
  bool have_command = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takes_value = a == "--state" || a == "--slots" || a == "--max-age";
    if (takes_value && i + 1 >= argc) {
      error = "option " + a + " needs a value";
      return false;
    }
    if (a == "--state") {
      out.state_path = argv[++i];
    } else if (a == "--slots") {
      out.slots_dir = argv[++i];
    } else if (a == "--max-age") {
      const char* v = argv[++i];
      const char* end = v + std::strlen(v);
      double s = 0.0;
      const auto r = std::from_chars(v, end, s);
      if (r.ec != std::errc{} || r.ptr != end || !std::isfinite(s) || s <= 0.0) {
        error = std::string("--max-age takes a number of seconds above 0, not '") + v + "'";
        return false;
      }
      out.max_age_seconds = s;
    } else if (a == "--json") {
      out.json = true;
    } else if (a == "--help" || a == "-h") {
      out.command = ctl_command::help;
      return true;
    } else if (a == "--version") {
      out.command = ctl_command::version;
      return true;
    } else if (!have_command && (a == "status" || a == "watch")) {
      out.command = a == "status" ? ctl_command::status : ctl_command::watch;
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
  if (out.json && out.command != ctl_command::status) {
    error = "--json goes with status only";
    return false;
  }
  return true;
}

}  // namespace korvat::ctl
