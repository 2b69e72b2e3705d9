#include "ctl/published_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ctl/cycle_marker_reader.h"
#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

// Largest slot file accepted: "%.16f\n" of any double the daemon writes
// there (0.0 to 2.0) is 19 bytes.
constexpr std::size_t SLOT_FILE_LIMIT = 512;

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
  const std::string path = dir + "/" + std::to_string(n);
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

bool read_marker(const std::string& path, std::string& data, cycle_marker_view& m,
                 std::string& error) {
  struct stat st {};
  if (!read_whole(path, CYCLE_MARKER_LIMIT, data, st, error)) return false;
  std::string why;
  if (!parse_cycle_marker(data, m, why)) {
    error = path + ": " + why;
    return false;
  }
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
// kind of file is from.
bool read_published(const std::string& state_path, const std::string& slots_dir,
                    published_view& out, std::string& error) {
  const std::string marker_path = cycle_marker_path(state_path);
  const double give_up = monotonic_seconds() + PUBLISHING_PATIENCE_SECONDS;
  for (;;) {
    std::string before, after;
    cycle_marker_view m, unused;
    if (!read_marker(marker_path, before, m, error)) return false;
    const char* why = "the daemon is publishing a cycle";
    if (m.published) {
      if (!read_files(state_path, slots_dir, out, error)) return false;
      if (!read_marker(marker_path, after, unused, error)) return false;
      if (after == before) {
        if (!m.state_tick || *m.state_tick != out.state.tick) {
          error = state_path + ": tick " + hex_word(out.state.tick) +
                  " is not the cycle marker's state tick (" +
                  (m.state_tick ? hex_word(*m.state_tick) : std::string("none")) + ")";
          return false;
        }
        out.slots_tick = m.slots_tick;
        out.slots_current = m.slots_tick == m.state_tick;
        return true;
      }
      why = "the daemon published a new cycle during every read";
    }
    if (monotonic_seconds() > give_up) {
      error = marker_path + ": " + why + " for " +
              std::to_string(static_cast<int>(PUBLISHING_PATIENCE_SECONDS)) + " s";
      return false;
    }
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace korvat::ctl
