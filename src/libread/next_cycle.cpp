// Waiting for the next cycle without polling the files: the daemon renames
// its cycle marker into the state file's directory twice a cycle (saying
// "publishing", then "published"), so an inotify watch on that directory
// for names moved in (and, for a daemon that has to rewrite the marker in
// place, written and closed) wakes the reader exactly when the marker may
// have changed. Then the marker alone is compared with the last one
// returned, and only a new one costs a full read.
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "libread/reader.h"
#include "libread/whole_file.h"

namespace korvat::read {

namespace {

constexpr std::uint32_t WATCHED = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// How often a reader looks for a marker directory that does not exist yet.
constexpr int MISSING_DIRECTORY_POLL_MS = 100;

double monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The inotify descriptor and a watch on the marker's directory, made the
// first time and again after the directory went away.
int watch(korvat_reader& r) {
  if (r.inotify_fd < 0) {
    r.inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (r.inotify_fd < 0) {
      message why(r.msg, sizeof r.msg);
      why << "inotify: " << std::strerror(errno);
      return KORVAT_SYSTEM;
    }
  }
  if (r.watch < 0) r.watch = ::inotify_add_watch(r.inotify_fd, r.state_dir, WATCHED | IN_ONLYDIR);
  return KORVAT_OK;  // a directory that is not there yet is looked for again
}

// Reads every queued event; forgets the watch when its directory is gone.
void drain(korvat_reader& r) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(r.inotify_fd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (r.watch >= 0 && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
          ::inotify_rm_watch(r.inotify_fd, r.watch);
        r.watch = -1;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// The marker's text now, or an empty one when there is none to read.
std::string_view marker_now(const korvat_reader& r, char* buf) {
  std::size_t len = 0;
  char unused[PATH_MAX + 64];
  message quiet(unused, sizeof unused);
  if (read_whole(r.marker_path, buf, MARKER_LIMIT, len, nullptr, quiet) != file_result::ok)
    return {};
  return {buf, len};
}

bool published_text(std::string_view marker) {
  const std::string_view line = "\nPHASE=published\n";
  return marker.find(line) != std::string_view::npos;
}

}  // namespace

}  // namespace korvat::read

extern "C" {

int korvat_fd(korvat_reader* r) noexcept {
  if (!r) return -1;
  return korvat::read::watch(*r) == KORVAT_OK ? r->inotify_fd : -1;
}

int korvat_next_slots(korvat_reader* r, korvat_cycle* out, korvat_slot* slots, int count,
                      int timeout_ms) noexcept {
  using namespace korvat::read;
  if (!check_read_args(r, out, slots, count)) return KORVAT_BAD_ARGUMENT;
  if (const int e = watch(*r)) return e;
  const double deadline = monotonic_ms() + timeout_ms;
  char now[MARKER_LIMIT];
  if (!r->have_last) {
    // The cycle published at the call is the one to be newer than; while
    // one is being published, that one is the next.
    const std::string_view m = marker_now(*r, now);
    r->last_len = published_text(m) ? m.size() : 0;
    if (r->last_len) std::memcpy(r->last_marker, m.data(), r->last_len);
    r->have_last = true;
  }
  for (;;) {
    drain(*r);
    const std::string_view m = marker_now(*r, now);
    if (!m.empty() && m != std::string_view(r->last_marker, r->last_len)) {
      char marker[MARKER_LIMIT];
      std::size_t len = 0;
      const int e = read_cycle(*r, *out, slots, count, marker, len);
      if (e != KORVAT_OK && e != KORVAT_SLOTS_STALE) return e;
      if (std::string_view(marker, len) != std::string_view(r->last_marker, r->last_len)) {
        std::memcpy(r->last_marker, marker, len);
        r->last_len = len;
        if (e == KORVAT_OK) r->msg[0] = '\0';
        return e;
      }
    }
    const double left = timeout_ms < 0 ? -1.0 : deadline - monotonic_ms();
    if (timeout_ms >= 0 && left <= 0.0) {
      message why(r->msg, sizeof r->msg);
      why << r->marker_path;
      why.printf(": no new cycle published within %.3f s", timeout_ms * 1e-3);
      return KORVAT_TIMED_OUT;
    }
    int wait_ms = left < 0.0 ? -1 : static_cast<int>(left) + 1;
    if (r->watch < 0 && (wait_ms < 0 || wait_ms > MISSING_DIRECTORY_POLL_MS))
      wait_ms = MISSING_DIRECTORY_POLL_MS;
    pollfd p{r->inotify_fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) {
      message why(r->msg, sizeof r->msg);
      why << "poll: " << std::strerror(errno);
      return KORVAT_SYSTEM;
    }
    if (r->watch < 0) watch(*r);
  }
}

int korvat_next(korvat_reader* r, korvat_cycle* out, int timeout_ms) noexcept {
  return korvat_next_slots(r, out, nullptr, 0, timeout_ms);
}

}  // extern "C"
