// korvatctl: the companion client of korvat. It only reads what the daemon
// publishes (the cycle marker, the state file and the slot files), through
// the readers' library, so it needs no privileges
// and works the same against a sandboxed service.
#include <cstdio>
#include <string>

#include "ctl/ctl_options.h"
#include "ctl/read_command.h"
#include "ctl/status_report.h"
#include "ctl/watch_screen.h"

#ifndef KORVAT_VERSION
#define KORVAT_VERSION "unknown"
#endif

namespace {

// Exit statuses of status and watch, as korvatctl(1) lists them; read's
// are in ctl/read_command.h.
constexpr int EXIT_OK = 0;
constexpr int EXIT_UNREADABLE = 1;  // state file or slots missing, unreadable or malformed
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_STALE = 3;  // read fine, but older than --max-age, or slots of another cycle

int status(const korvat::ctl::ctl_options& o) {
  using namespace korvat::ctl;
  published_view view;
  std::string error;
  if (!read_published(o.state_path, o.slots_dir, view, error)) {
    std::fprintf(stderr, "korvatctl: %s\n", error.c_str());
    return EXIT_UNREADABLE;
  }
  const status_context c{o.state_path, o.slots_dir, o.max_age_seconds};
  const std::string text = o.json ? format_status_json(view, c) : format_status_text(view, c);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) return EXIT_UNREADABLE;
  return is_stale(view, c) || !view.slots_current ? EXIT_STALE : EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvat::ctl;
  ctl_options o;
  std::string error;
  if (!parse_ctl_options(argc, argv, o, error)) {
    std::fprintf(stderr, "korvatctl: %s\n%s", error.c_str(), USAGE);
    return EXIT_USAGE;
  }
  switch (o.command) {
    case ctl_command::help: std::fputs(USAGE, stdout); return EXIT_OK;
    case ctl_command::version: std::puts("korvatctl " KORVAT_VERSION); return EXIT_OK;
    case ctl_command::status: return status(o);
    case ctl_command::read: return run_read(o);
    case ctl_command::watch: return run_watch(o);
  }
  return EXIT_USAGE;
}
