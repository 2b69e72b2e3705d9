// Waiting for the next cycle without polling the files. The daemon renames
// its cycle marker into the state file's directory twice a cycle (saying
// "publishing", then "published"), so the directory watch wakes the reader
// exactly when the marker may have changed, and when the directory itself
// appears, goes or moves. Each wake-up takes the events first and then
// looks once: a look that finds no new complete cycle (none yet, one still
// being published, a read that a publication overlapped, the marker or its
// directory missing while the daemon is away) waits for the next event,
// so the timeout alone bounds a call and timeout 0 never sleeps.
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "libread/reader.h"
#include "libread/whole_file.h"

namespace korvat::read {

namespace {

// While the directory cannot be watched (missing, or refused), how long a
// wait goes before it looks again without an event.
constexpr double UNWATCHED_LOOK_MS = 1000.0;

// The cycle published now, as what a first korvat_next must be newer than;
// none while one is being published or none can be read (the next is then
// the first complete one).
void take_baseline(korvat_reader& r) {
  char text[MARKER_LIMIT];
  std::size_t len = 0;
  char unused[PATH_MAX + 64];
  message quiet(unused, sizeof unused);
  korvat_marker m{};
  bool published = false;
  r.has_last =
      read_whole(r.marker_path, text, sizeof text, len, nullptr, quiet) == file_result::ok &&
      parse_marker(std::string_view(text, len), m, published, quiet) && published;
  r.last = {m.run, m.cycle};
  r.baseline_taken = true;
}

// Milliseconds for poll(2): rounded up, and never past what an int holds.
int poll_ms(double ms) {
  if (ms < 0.0) return -1;
  return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(std::ceil(ms));
}

}  // namespace

}  // namespace korvat::read

extern "C" {

int korvat_fd(korvat_reader* r) noexcept {
  using namespace korvat::read;
  const errno_kept keep;
  if (!r) return -1;
  message why(r->msg, sizeof r->msg);
  if (!r->watch.is_open() && !r->watch.open(r->state_dir)) {
    why << "inotify: " << std::strerror(errno);
    return -1;
  }
  r->watch.arm();  // follows a directory that moved since the last call, waking the caller
  return r->watch.fd();
}

int korvat_next_slots(korvat_reader* r, korvat_cycle* out, korvat_slot* slots, int count,
                      int timeout_ms) noexcept {
  using namespace korvat::read;
  const errno_kept keep;
  if (!check_read_args(r, out, slots, count)) return KORVAT_BAD_ARGUMENT;
  message why(r->msg, sizeof r->msg);
  if (!r->watch.is_open() && !r->watch.open(r->state_dir)) {
    why << "inotify: " << std::strerror(errno);
    return KORVAT_SYSTEM;
  }
  const double deadline = monotonic_ms() + timeout_ms;
  if (!r->baseline_taken) take_baseline(*r);
  for (;;) {
    r->watch.refresh();
    int status = KORVAT_OK;
    const korvat_cycle_id* skip = r->has_last ? &r->last : nullptr;
    const look l = look_once(*r, *out, slots, count, skip, &status, why);
    const korvat_cycle_id id{out->marker.run, out->marker.cycle};
    if (l != look::publishing) r->waiting_out = false;
    switch (l) {
      case look::cycle:
        r->last = id;
        r->has_last = r->baseline_taken = true;
        if (status == KORVAT_OK) why.clear();
        return status;
      case look::failed:  // told once: the next call waits for a newer cycle
        r->last = id;
        r->has_last = r->baseline_taken = true;
        return status;
      case look::publishing:
        if (!r->waiting_out || !(r->publishing == id)) {
          r->waiting_out = true;
          r->publishing = id;
          r->publishing_since_ms = monotonic_ms();
          r->publishing_told = false;
        }
        if (!r->publishing_told && monotonic_ms() - r->publishing_since_ms >= r->patience_ms) {
          r->publishing_told = true;
          why.clear();
          still_publishing(*r, out->marker_mtime, out->marker.pid, why);
          return KORVAT_PUBLISHING;
        }
        break;
      default: break;  // nothing new yet
    }
    const double now = monotonic_ms();
    if (timeout_ms >= 0 && now >= deadline) {
      // A marker that could not be read or parsed is named: waiting longer
      // may not mend it.
      char last_look[sizeof r->msg];
      std::strcpy(last_look, l == look::unreadable || l == look::malformed ? r->msg : "");
      why.clear();
      why << r->marker_path;
      why.printf(": no new cycle published within %.3f s", timeout_ms * 1e-3);
      if (last_look[0]) why << " (the last look: " << last_look << ")";
      return KORVAT_TIMED_OUT;
    }
    double wait = timeout_ms < 0 ? -1.0 : deadline - now;
    const auto at_most = [&wait](double ms) {
      if (ms < 0.0) ms = 0.0;
      if (wait < 0.0 || ms < wait) wait = ms;
    };
    if (!r->watch.on_directory()) at_most(UNWATCHED_LOOK_MS);
    if (r->waiting_out && !r->publishing_told)
      at_most(r->publishing_since_ms + r->patience_ms - now);
    pollfd p{r->watch.fd(), POLLIN, 0};
    if (::poll(&p, 1, poll_ms(wait)) < 0 && errno != EINTR) {
      why.clear();
      why << "poll: " << std::strerror(errno);
      return KORVAT_SYSTEM;
    }
  }
}

int korvat_next(korvat_reader* r, korvat_cycle* out, int timeout_ms) noexcept {
  return korvat_next_slots(r, out, nullptr, 0, timeout_ms);
}

}  // extern "C"
