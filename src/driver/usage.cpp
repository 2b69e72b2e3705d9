/*
 * Builds one of two texts in memory, the usage with the default slots directory filled in or a
 * version line naming the maths backend and processor level in use, and writes it to standard
 * output in a single call. The result of that write becomes the exit status, so a caller learns
 * when the text did not get out.
 */
#include "driver/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/log.h"
#include "maths/cpu_level.h"
#include "maths/trig.h"
#include "publish/protocol.h"

#ifndef KORVAT_VERSION
// A definition from the build must be a quoted string, since version_line joins it to the literals
// beside it.
#define KORVAT_VERSION "unknown"
#endif

namespace korvat {

namespace {

// One line an option, as korvat(8) gives them in full; %s is the default
// slots directory.
constexpr char USAGE[] =
    "usage: korvat [OPTION]... [GENOME [TICK]]\n"
    "Run the lattice in the foreground and publish its readout every cycle.\n"
    "\n"
    "  --slots DIR           directory of the slot files (default %s)\n"
    "  --settle N            wave steps of the settle phase (default 400)\n"
    "  --update N            wave steps of every run cycle (default 200)\n"
    "  --omega W             base angular frequency of every cell (default 0.0)\n"
    "  --checkpoint FILE     save the lattice to FILE and resume from it\n"
    "  --checkpoint-every N  with --checkpoint, save every N cycles (default 100)\n"
    "  --cycles N            stop after N run cycles (default 0: on SIGINT/SIGTERM)\n"
    "  --metrics FILE        write Prometheus metrics to FILE every cycle\n"
    "  -h, --help            print this usage and exit, even with --version\n"
    "  --version             print the version and exit\n"
    "  GENOME                genome word, hexadecimal (default 88888888)\n"
    "  TICK                  starting tick, hexadecimal (default 0)\n"
    "\n"
    "An option's value is the next argument, whatever it looks like; other\n"
    "arguments that start with '-' are ignored.\n"
    "Manual: man 8 korvat\n";

std::string usage_text() {
  char text[sizeof USAGE + 64];
  // Keeps the snprintf below from truncating: a directory of at most 63 characters replaces the
  // two of %s, so the text and its terminator fit in the 64 spare bytes.
  static_assert(std::string_view(DEFAULT_SLOTS_DIR).size() < 64);
  const int n = std::snprintf(text, sizeof text, USAGE, DEFAULT_SLOTS_DIR);
  return std::string(text, n < 0 ? 0 : static_cast<std::size_t>(n));
}

std::string version_line() {
  return std::string("korvat " KORVAT_VERSION " (sine/cosine: ") + maths::maths_backend_name() +
         ", level: " + maths::cpu_level_name(maths::active_cpu_level()) + ")\n";
}

}  // namespace

int print_usage_or_version(const run_config& cfg) {
  const std::string text = cfg.help ? usage_text() : version_line();
  // Cleared so that the warning below cannot report an error left by an earlier call.
  errno = 0;
  // The flush brings out errors that buffering would otherwise hide until exit, after the status
  // was chosen.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  log_warning("cannot write the %s to standard output (%s)", cfg.help ? "usage" : "version",
              std::strerror(errno));
  return 1;
}

}  // namespace korvat
