// Start-up, status and stop reports to the service manager, through the
// datagram socket named by NOTIFY_SOCKET. Without that variable every call
// does nothing, so the daemon behaves the same outside a service manager.
#pragma once

namespace korvat {

// "READY=1": start-up and the settle phase are done, cycles are about to run.
// Never sent when a stop came first.
void notify_ready();

// "STOPPING=1": a stop request is being honoured.
void notify_stopping();

// "STATUS=" and a short human summary formatted like printf.
[[gnu::format(printf, 1, 2)]] void notify_status(const char* fmt, ...);

}  // namespace korvat
