#include "driver/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/text_builder.h"

namespace korvat {

namespace {

// The notification protocol is one datagram per report, sent to the
// AF_UNIX socket whose path is in NOTIFY_SOCKET ('@' at its start names an
// abstract socket). A socket is opened for each report, as reports are few:
// one at start, one every tenth cycle, one at stop. Any failure drops the
// report; the daemon never depends on anyone listening.
void send_report(const char* text, std::size_t len) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return;

  sockaddr_un addr{};
  const std::size_t path_len = std::strlen(path);
  if (path_len < 2 || path_len > sizeof addr.sun_path) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path, path_len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  // A path socket's address may include its terminator; an abstract one's
  // length is exact.
  const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_len);

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::sendto(fd, text, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addr_len);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace

void notify_ready() {
  static constexpr char msg[] = "READY=1";
  send_report(msg, sizeof msg - 1);
}

void notify_stopping() {
  static constexpr char msg[] = "STOPPING=1";
  send_report(msg, sizeof msg - 1);
}

void notify_status(const char* fmt, ...) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return;  // skip the formatting too
  char msg[512];
  text_builder report(msg, sizeof msg);
  report << "STATUS=";
  va_list args;
  va_start(args, fmt);
  report.vprintf(fmt, args);
  va_end(args);
  send_report(report.data(), report.size());
}

}  // namespace korvat
