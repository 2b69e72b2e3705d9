// One consistent cycle (doc/reading.md, "How to read one cycle"): the
// marker, then the state file and the slot files by name, then the marker
// again. When both reads of the marker are the same "published" text byte
// for byte, no cycle wrote anything in between and the marker says which
// cycle each kind of file is from. A marker that says "publishing", or is
// empty or cut short (a daemon that rewrites it in place), and a read that
// a publication overlapped, are tried again until the patience runs out;
// so is a file that failed to read while the marker changed under it.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "libread/numbers.h"
#include "libread/reader.h"
#include "libread/state_text.h"
#include "libread/whole_file.h"

namespace korvat::read {

namespace {

double monotonic_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return seconds_of(t);
}

double now_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return seconds_of(t);
}

int result_of(file_result f) {
  return f == file_result::too_large ? KORVAT_MALFORMED : KORVAT_NOT_PUBLISHED;
}

// Slot file n, whole, as one "%.16f\n" number into s.
int read_slot(const korvat_reader& r, int n, korvat_slot& s, message& why) {
  char path[PATH_MAX + 16];
  std::snprintf(path, sizeof path, "%s/%d", r.slots_dir, n);
  char data[KORVAT_SLOT_TEXT_MAX];
  std::size_t size = 0;
  const file_result f = read_whole(path, data, sizeof data, size, nullptr, why);
  if (f != file_result::ok) return result_of(f);
  if (size == 0 || data[size - 1] != '\n') {
    why << path << ": " << (size == 0 ? "empty" : "cut short (no newline)");
    return KORVAT_MALFORMED;
  }
  const std::string_view text(data, size - 1);
  switch (read_real(text, s.value)) {
    case number_status::ok: break;
    case number_status::not_a_number:
      why << path << ": slot value is not a number: ";
      why.quoted(text);
      return KORVAT_MALFORMED;
    case number_status::malformed:
      why << path << ": not a slot value like 0.2500000000000000";
      return KORVAT_MALFORMED;
  }
  text.copy(s.text, text.size());
  s.text[text.size()] = '\0';
  return KORVAT_OK;
}

// The state file and the slots, with nothing said about their cycles.
int read_files(const korvat_reader& r, korvat_cycle& out, korvat_slot* slots, int count,
               message& why) {
  korvat_state& s = out.state;
  std::size_t size = 0;
  struct stat st {};
  const file_result f = read_whole(r.state_path, s.text, sizeof s.text - 1, size, &st, why);
  if (f != file_result::ok) return result_of(f);
  why << r.state_path << ": ";
  if (!parse_state_text(s, size, why)) return KORVAT_MALFORMED;
  why.clear();
  s.mtime = seconds_of(st.st_mtim);

  if (::stat(r.slots_dir, &st) != 0) {
    const int e = errno;
    why << "slots directory " << r.slots_dir << ": " << std::strerror(e);
    return KORVAT_NOT_PUBLISHED;
  }
  if (!S_ISDIR(st.st_mode)) {
    why << "slots directory " << r.slots_dir << ": not a directory";
    return KORVAT_NOT_PUBLISHED;
  }
  const int files = count > KORVAT_AMPLITUDES ? count : KORVAT_AMPLITUDES;
  for (int n = 1; n <= files; ++n) {
    korvat_slot& into = n <= KORVAT_AMPLITUDES ? out.slot[n - 1] : slots[n - 1];
    if (const int e = read_slot(r, n, into, why)) return e;
    if (n <= count && n <= KORVAT_AMPLITUDES) slots[n - 1] = into;
  }
  return KORVAT_OK;
}

}  // namespace

double monotonic_ms() { return monotonic_seconds() * 1e3; }

void still_publishing(const korvat_reader& r, double since, long pid, message& why) {
  const double seconds = now_seconds() - since;
  why << r.marker_path;
  why.printf(": the daemon has been publishing a cycle for %.1f s (",
             seconds > 0.0 ? seconds : 0.0);
  if (pid == 0) {
    why << "this marker names no PID: whether the daemon runs is unknown)";
    return;
  }
  // A process we may not signal still runs.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
    why.printf("the daemon, PID %ld, is running)", pid);
  else if (errno == ESRCH)
    why.printf("PID %ld is not running: it stopped in the middle of a cycle)", pid);
  else
    why.printf("whether PID %ld runs is unknown: %s)", pid, std::strerror(errno));
}

look look_once(const korvat_reader& r, korvat_cycle& out, korvat_slot* slots, int count,
               const korvat_cycle_id* skip, int* status, message& why) {
  why.clear();
  char before[MARKER_LIMIT];
  std::size_t before_len = 0;
  struct stat st {};
  const file_result f = read_whole(r.marker_path, before, sizeof before, before_len, &st, why);
  if (f == file_result::missing) return look::missing;
  if (f != file_result::ok) {
    *status = result_of(f);
    return look::unreadable;
  }
  bool published = false;
  why << r.marker_path << ": ";
  if (!parse_marker(std::string_view(before, before_len), out.marker, published, why))
    return look::malformed;
  out.marker_mtime = seconds_of(st.st_mtim);
  if (!published) return look::publishing;
  why.clear();
  const korvat_marker& m = out.marker;
  if (skip && *skip == korvat_cycle_id{m.run, m.cycle}) return look::seen;

  const int files = read_files(r, out, slots, count, why);
  char after[MARKER_LIMIT];
  std::size_t after_len = 0;
  char unused[PATH_MAX + 64];  // a marker gone in between is found by the next look
  message quiet(unused, sizeof unused);
  const bool same = read_whole(r.marker_path, after, sizeof after, after_len, nullptr, quiet) ==
                        file_result::ok &&
                    std::string_view(after, after_len) == std::string_view(before, before_len);
  if (!same) return look::overlapped;
  if (files != KORVAT_OK) {  // no cycle in between: the files are at fault
    *status = files;
    return look::failed;
  }
  if (!m.has_state_tick || m.state_tick != out.state.tick) {
    why.clear();
    why << r.state_path;
    why.printf(": tick 0x%08X is not the cycle marker's state tick (", out.state.tick);
    if (m.has_state_tick)
      why.printf("0x%08X)", m.state_tick);
    else
      why << NO_TICK << ")";
    *status = KORVAT_MALFORMED;
    return look::failed;
  }
  out.slots_current = m.has_slots_tick && m.slots_tick == m.state_tick;
  *status = KORVAT_OK;
  if (!out.slots_current) {
    why << "the slot files are not the state file's cycle: ";
    if (m.has_slots_tick)
      why.printf("the last cycle to publish all of them was tick 0x%08X", m.slots_tick);
    else
      why << "no cycle has published all of them since the daemon started";
    *status = KORVAT_SLOTS_STALE;
  }
  return look::cycle;
}

}  // namespace korvat::read

extern "C" {

// One look after another, a few milliseconds apart, while the daemon is
// in the middle of a cycle (or rewriting the marker in place), up to the
// patience.
int korvat_read_slots(korvat_reader* r, korvat_cycle* out, korvat_slot* slots, int count) noexcept {
  using namespace korvat::read;
  const errno_kept keep;
  if (!check_read_args(r, out, slots, count)) return KORVAT_BAD_ARGUMENT;
  message why(r->msg, sizeof r->msg);
  const double give_up = monotonic_ms() + r->patience_ms;
  for (;;) {
    int status = KORVAT_OK;
    const look l = look_once(*r, *out, slots, count, nullptr, &status, why);
    switch (l) {
      case look::cycle:
        r->last = {out->marker.run, out->marker.cycle};
        r->has_last = r->baseline_taken = true;
        if (status == KORVAT_OK) why.clear();
        return status;
      case look::failed:
      case look::unreadable: return status;
      case look::missing: why << " (nothing published yet)"; return KORVAT_NOT_PUBLISHED;
      case look::seen:  // not asked for
      case look::malformed:
      case look::publishing:
      case look::overlapped: break;
    }
    if (monotonic_ms() > give_up) {
      if (l == look::malformed) return KORVAT_MALFORMED;
      why.clear();
      if (l == look::publishing)
        still_publishing(*r, out->marker_mtime, out->marker.pid, why);
      else {
        why << r->marker_path;
        why.printf(": the daemon published a new cycle during every read for %.1f s",
                   r->patience_ms * 1e-3);
      }
      return KORVAT_PUBLISHING;
    }
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

int korvat_read(korvat_reader* r, korvat_cycle* out) noexcept {
  return korvat_read_slots(r, out, nullptr, 0);
}

}  // extern "C"
