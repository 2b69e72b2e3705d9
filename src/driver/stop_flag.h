// The process-wide stop request: SIGTERM and SIGINT clear it, every loop of
// the driver tests it between steps.
#pragma once

#include <csignal>

namespace korvat {

// 1 while the daemon should go on; the only true global of the process.
extern volatile std::sig_atomic_t running;

// Signal handler: stores 0 into running and does nothing else.
extern "C" void on_signal(int signo);

// Installs on_signal for SIGTERM, then SIGINT. SIGPIPE is ignored so that a
// standard error whose reader has gone away never ends the daemon.
void install_stop_signals();

}  // namespace korvat
