#include "ctl/published_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "ctl/cycle_marker_reader.h"
#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

// Largest slot file accepted: SLOT_LINE_FORMAT of any double the daemon
// writes there (0.0 to 2.0) is 19 bytes.
constexpr std::size_t SLOT_FILE_LIMIT = 512;
static_assert(SLOT_FILE_LIMIT >= SLOT_LINE_MAX, "any slot line the daemon writes");

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The whole of a regular file of at most limit bytes, and its status.
bool read_whole(const std::string& path, std::size_t limit, std::string& data, struct stat& st,
                std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  }
  data.clear();
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (data.size() + static_cast<std::size_t>(n) > limit) {
      error = path + ": larger than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      data.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

bool read_slot(const std::string& dir, int n, double& value, std::string& text,
               std::string& error) {
  char name[16];
  std::snprintf(name, sizeof name, SLOT_NAME_FORMAT, n);
  const std::string path = dir + "/" + name;
  std::string data;
  struct stat st {};
  if (!read_whole(path, SLOT_FILE_LIMIT, data, st, error)) return false;
  if (data.empty() || data.back() != '\n') {
    error = path + ": " + (data.empty() ? "empty" : "cut short (no newline)");
    return false;
  }
  data.pop_back();
  switch (read_real(data, value)) {
    case number_status::ok: break;
    case number_status::not_a_number:
      error = path + ": slot value is not a number: " + data;
      return false;
    case number_status::malformed:
      error = path + ": not a slot value like 0.2500000000000000";
      return false;
  }
  text = std::move(data);
  return true;
}

double monotonic_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return seconds_of(t);
}

// The state file and the slots, with nothing said about their cycles.
bool read_files(const std::string& state_path, const std::string& slots_dir, published_view& out,
                std::string& error) {
  if (!read_state_file(state_path, out.state, out.mtime, error)) return false;
  const double age = now_seconds() - out.mtime;
  out.age_seconds = age > 0.0 ? age : 0.0;

  struct stat st {};
  if (::stat(slots_dir.c_str(), &st) != 0) {
    error = "slots directory " + slots_dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "slots directory " + slots_dir + ": not a directory";
    return false;
  }
  for (int n = 1; n <= SHOWN_SLOTS; ++n)
    if (!read_slot(slots_dir, n, out.slots[static_cast<std::size_t>(n - 1)],
                   out.slot_text[static_cast<std::size_t>(n - 1)], error))
      return false;
  return true;
}

// What a marker that says "publishing" for longer than a reader waits
// tells: for how long, and whether the daemon that wrote it still runs.
std::string still_publishing(const std::string& marker_path, double since,
                             const std::optional<long>& pid) {
  const double seconds = now_seconds() - since;
  std::string daemon;
  if (!pid) {
    daemon = "this marker names no PID: whether the daemon runs is unknown";
  } else {
    const std::string id = std::to_string(*pid);
    // A process we may not signal still runs.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)
      daemon = "the daemon, PID " + id + ", is running";
    else if (errno == ESRCH)
      daemon = "PID " + id + " is not running: it stopped in the middle of a cycle";
    else
      daemon = "whether PID " + id + " runs is unknown: " + std::strerror(errno);
  }
  return marker_path + ": the daemon has been publishing a cycle for " +
         fixed(seconds > 0.0 ? seconds : 0.0, 1) + " s (" + daemon + ")";
}

}  // namespace

double now_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return seconds_of(t);
}

bool read_state_file(const std::string& path, lattice_state& out, double& mtime,
                     std::string& error) {
  std::string data;
  struct stat st {};
  if (!read_whole(path, STATE_FILE_LIMIT, data, st, error)) return false;
  std::string why;
  if (!parse_state(data, out, why)) {
    error = path + ": " + why;
    return false;
  }
  mtime = seconds_of(st.st_mtim);
  return true;
}

// The marker before and after: when both are the same "published" text, no
// cycle wrote anything in between, and the marker says which cycle each
// kind of file is from. A marker that is there but says nothing usable yet
// (publishing, or empty or cut short by a daemon that rewrites it in place)
// is read again until the patience runs out.
bool read_published(const std::string& state_path, const std::string& slots_dir,
                    published_view& out, std::string& error, double patience_seconds) {
  const std::string marker_path = cycle_marker_path(state_path);
  const double give_up = monotonic_seconds() + patience_seconds;
  for (;;) {
    std::string before, after;
    struct stat st {};
    if (!read_whole(marker_path, CYCLE_MARKER_LIMIT, before, st, error)) return false;
    cycle_marker_view m;
    std::string why;  // why this look gave no files of one cycle; empty: publishing
    if (!parse_cycle_marker(before, m, why)) {
      why = marker_path + ": " + why;
    } else if (m.published) {
      if (!read_files(state_path, slots_dir, out, error)) return false;
      if (!read_whole(marker_path, CYCLE_MARKER_LIMIT, after, st, error)) return false;
      if (one_cycle_between(before, after)) {
        if (!m.state_tick || *m.state_tick != out.state.tick) {
          error = state_path + ": tick " + hex_word(out.state.tick) +
                  " is not the cycle marker's state tick (" +
                  (m.state_tick ? hex_word(*m.state_tick) : std::string(NO_TICK)) + ")";
          return false;
        }
        out.slots_tick = m.slots_tick;
        out.slots_current = m.slots_tick == m.state_tick;
        return true;
      }
      why = marker_path + ": the daemon published a new cycle during every read for " +
            fixed(patience_seconds, 1) + " s";
    }
    if (monotonic_seconds() > give_up) {
      // A marker still saying "publishing" is told with what is known.
      error = why.empty() ? still_publishing(marker_path, seconds_of(st.st_mtim), m.pid) : why;
      return false;
    }
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace korvat::ctl
