#include "ctl/read_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ctl/cycle_record.h"
#include "ctl/published_files.h"
#include "korvat/read.h"
#include "publish/protocol.h"

namespace korvat::ctl {

namespace {

constexpr int EXIT_UNREADABLE = 1;
constexpr double NO_END = std::numeric_limits<double>::infinity();
constexpr int EXIT_TIMED_OUT = 4;
// How long --follow waits for a cycle before it looks whether the daemon
// is still there.
constexpr double LOOK_SECONDS = 1.0;

double monotonic_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The end of a wait of --timeout seconds on the monotonic clock (none
// given: no end), in double seconds, so that any number a user can write
// works; each library call gets a slice of it that fits its int.
class deadline {
 public:
  explicit deadline(double seconds) : seconds_(seconds) { restart(); }
  void restart() { end_ = seconds_ > 0.0 ? monotonic_seconds() + seconds_ : NO_END; }
  bool passed() const { return monotonic_seconds() >= end_; }
  // Milliseconds for the next call: what is left, at most `most` seconds
  // (none: -1, without end).
  int slice_ms(double most) const {
    const double left = end_ - monotonic_seconds();
    if (std::isinf(most) && std::isinf(left)) return -1;
    return library_ms(left < most ? left : most);
  }

 private:
  double seconds_;
  double end_ = NO_END;
};

bool print(const std::string& text) {
  // The flush sends each record on at once, which matters to a reader of --follow, and makes a
  // failed write show here while the status can still tell of it.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void say(const std::string& line) { std::fprintf(stderr, "korvatctl: %s\n", line.c_str()); }

// What one read gave: printed (when the files were read) and told on
// standard error (when they were not all of one cycle, or not read).
int report(korvat_reader* r, int e, const korvat_cycle& c, const std::vector<korvat_slot>& more,
           const ctl_options& o, std::int64_t skipped) {
  if (e != KORVAT_OK && e != KORVAT_SLOTS_STALE) {
    say(korvat_message(r));
    return exit_status_of(e);
  }
  published_view v;
  take_cycle(c, v);
  std::vector<std::string> slot_text;
  if (more.empty())
    for (const korvat_slot& s : c.slot) slot_text.emplace_back(s.text);
  else
    for (const korvat_slot& s : more) slot_text.emplace_back(s.text);
  const cycle_record record{&v, &slot_text, skipped};
  if (!print(o.format == read_format::json ? format_record_json(record)
                                           : format_record_shell(record)))
    return EXIT_UNREADABLE;
  if (e == KORVAT_SLOTS_STALE) say(korvat_message(r));
  return exit_status_of(e);
}

// The cycle marker beside the state file, named as the library names it.
std::string marker_path_of(const std::string& state_path) {
  const std::size_t slash = state_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : state_path.substr(0, slash);
  return dir + "/" + CYCLE_MARKER_NAME;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool runs(long pid) {
  return pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int timed_out(const std::string& marker, double seconds) {
  char within[64];
  std::snprintf(within, sizeof within, seconds >= 1e-3 && seconds < 1e9 ? "%.3f" : "%g", seconds);
  say(marker + ": no new cycle published within " + within + " s");
  return EXIT_TIMED_OUT;
}

// The current cycle; a publication that outlasts the patience is waited
// on again while --timeout lasts (it can be longer than an int of
// milliseconds).
int read_now(korvat_reader* r, korvat_cycle& c, std::vector<korvat_slot>& more,
             const ctl_options& o) {
  const deadline d(o.timeout_seconds);
  for (;;) {
    const int e = korvat_read_slots(r, &c, more.data(), static_cast<int>(more.size()));
    if (e != KORVAT_PUBLISHING || o.timeout_seconds <= 0.0 || d.passed())
      return report(r, e, c, more, o, -1);
    korvat_set_patience(r, d.slice_ms(NO_END));
  }
}

int read_next(korvat_reader* r, korvat_cycle& c, std::vector<korvat_slot>& more,
              const ctl_options& o, const std::string& marker) {
  const deadline d(o.timeout_seconds);
  for (;;) {
    const int e =
        korvat_next_slots(r, &c, more.data(), static_cast<int>(more.size()), d.slice_ms(NO_END));
    if (e != KORVAT_TIMED_OUT) return report(r, e, c, more, o, -1);
    if (d.passed()) return timed_out(marker, o.timeout_seconds);
  }
}

// Whether the daemon of the last record is gone: its process, or its
// marker. Only looks: nothing in the marker's directory is opened.
std::string absence(long pid, const std::string& marker) {
  if (pid > 0 && !runs(pid)) return "the daemon (PID " + std::to_string(pid) + ") is gone";
  if (exists(marker)) return {};
  if (pid > 0)
    return "the daemon's cycle marker " + marker + " is gone (PID " + std::to_string(pid) +
           " runs)";
  return "the daemon's cycle marker " + marker + " is gone";
}

// One record per cycle, riding out the daemon's absence. The first is the
// cycle published now (with none published yet: the first one published);
// each next one the latest published since, with how many of its run
// were passed.
int follow(korvat_reader* r, korvat_cycle& c, std::vector<korvat_slot>& more, const ctl_options& o,
           const std::string& marker) {
  const int count = static_cast<int>(more.size());
  deadline d(o.timeout_seconds);
  bool have = false;        // a record was printed
  korvat_marker last{};     // the last record's marker
  bool said_gone = false;   // the daemon was said to be gone, and is not back yet
  bool said_fault = false;  // a file at fault was said, and no record came since
  int e = korvat_read_slots(r, &c, more.data(), count);
  for (bool first = true;; first = false) {
    if (!first) e = korvat_next_slots(r, &c, more.data(), count, d.slice_ms(LOOK_SECONDS));
    if (e == KORVAT_OK || e == KORVAT_SLOTS_STALE) {
      if (said_gone)
        say("the daemon is back" +
            (c.marker.pid ? " (PID " + std::to_string(c.marker.pid) + ")" : std::string()));
      const bool same_run = have && c.marker.run == last.run && c.marker.cycle > last.cycle;
      const std::int64_t skipped =
          same_run ? static_cast<std::int64_t>(c.marker.cycle - last.cycle - 1) : 0;
      const int status = report(r, e, c, more, o, skipped);
      if (status != 0 && status != 3) return status;
      have = true;
      last = c.marker;
      said_gone = said_fault = false;
      d.restart();
      continue;
    }
    // What means "no cycle yet": a wait that ended, a publication stuck
    // past the patience, a marker that is not there (a daemon not yet
    // started, or restarting) and, once a record was printed, a file
    // missing (the daemon's directory removed between two looks).
    const bool missing = e == KORVAT_NOT_PUBLISHED && !exists(marker);
    if (e != KORVAT_TIMED_OUT && e != KORVAT_PUBLISHING && !missing &&
        !(e == KORVAT_NOT_PUBLISHED && have))
      return report(r, e, c, more, o, -1);
    if (d.passed())
      return e == KORVAT_PUBLISHING ? report(r, e, c, more, o, -1)
                                    : timed_out(marker, o.timeout_seconds);
    const std::string gone = have && !said_gone ? absence(last.pid, marker) : std::string();
    if (!gone.empty()) {
      say(gone + "; waiting for it");
      said_gone = true;
    } else if (e == KORVAT_PUBLISHING && !said_gone) {
      say(korvat_message(r));
    } else if (e == KORVAT_NOT_PUBLISHED && !missing && !said_fault && !said_gone) {
      say(korvat_message(r));
      said_fault = true;
    }
  }
}

}  // namespace

int library_ms(double seconds) {
  const double ms = std::ceil(seconds * 1e3);
  if (!(ms > 0.0)) return 0;
  return ms < static_cast<double>(INT_MAX) ? static_cast<int>(ms) : INT_MAX;
}

int exit_status_of(int library_status) {
  switch (library_status) {
    case KORVAT_OK: return 0;
    case KORVAT_SLOTS_STALE: return 3;
    case KORVAT_PUBLISHING:
    case KORVAT_TIMED_OUT: return EXIT_TIMED_OUT;
    case KORVAT_MALFORMED: return 5;
    case KORVAT_BAD_ARGUMENT: return 2;
    default: return EXIT_UNREADABLE;
  }
}

int run_read(const ctl_options& o) {
  korvat_reader* r = nullptr;
  if (const int e = korvat_open(&r, o.state_path.c_str(), o.slots_dir.c_str())) {
    std::fprintf(stderr, "korvatctl: %s: %s, %s\n", korvat_strerror(e), o.state_path.c_str(),
                 o.slots_dir.c_str());
    return exit_status_of(e);
  }
  const std::unique_ptr<korvat_reader, void (*)(korvat_reader*)> owner(r, korvat_close);
  if (o.timeout_seconds > 0.0) korvat_set_patience(r, library_ms(o.timeout_seconds));
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<korvat_slot> more(o.all_slots ? KORVAT_SLOT_FILES : 0);
  const std::string marker = marker_path_of(o.state_path);
  if (o.follow) return follow(r, *c, more, o, marker);
  if (o.next) return read_next(r, *c, more, o, marker);
  return read_now(r, *c, more, o);
}

}  // namespace korvat::ctl
