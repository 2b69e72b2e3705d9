/*
 * The handler only stores to a volatile sig_atomic_t, which is allowed at whatever point a signal
 * interrupts.
 */
#include "driver/stop_flag.h"

namespace korvat {

volatile std::sig_atomic_t running = 1;

extern "C" void on_signal(int) { running = 0; }

void install_stop_signals() {
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace korvat
