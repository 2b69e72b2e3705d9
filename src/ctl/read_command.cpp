/*
 * Prints cycles for scripts and turns each result into an exit status. run_read opens one reader,
 * then either reads once or loops with --follow. Every read goes through report, which writes the
 * record to standard output, puts messages on standard error and returns the status that decides
 * whether the loop goes on.
 */
#include "ctl/read_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ctl/cycle_record.h"
#include "ctl/published_files.h"
#include "korvat/read.h"

namespace korvat::ctl {

namespace {

constexpr int EXIT_UNREADABLE = 1;

bool print(const std::string& text) {
  // The flush sends each record on at once, which matters to a reader of --follow, and makes a
  // failed write show here while the status can still tell of it.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// What one read gave: printed (when the files were read) and told on
// standard error (when they were not all of one cycle, or not read).
int report(korvat_reader* r, int e, const korvat_cycle& c, const std::vector<korvat_slot>& more,
           const ctl_options& o, std::int64_t skipped) {
  if (e != KORVAT_OK && e != KORVAT_SLOTS_STALE) {
    std::fprintf(stderr, "korvatctl: %s\n", korvat_message(r));
    return exit_status_of(e);
  }
  published_view v;
  take_cycle(c, v);
  std::vector<std::string> slot_text;
  // more is empty unless all_slots was asked for; the amplitudes held in the cycle itself are used
  // then.
  if (more.empty())
    for (const korvat_slot& s : c.slot) slot_text.emplace_back(s.text);
  else
    for (const korvat_slot& s : more) slot_text.emplace_back(s.text);
  const cycle_record record{&v, &slot_text, skipped};
  if (!print(o.format == read_format::json ? format_record_json(record)
                                           : format_record_shell(record)))
    return EXIT_UNREADABLE;
  // Stale slots do not withhold the record: it is printed first, then the message, and the status
  // is 3.
  if (e == KORVAT_SLOTS_STALE) std::fprintf(stderr, "korvatctl: %s\n", korvat_message(r));
  return exit_status_of(e);
}

}  // namespace

int exit_status_of(int library_status) {
  switch (library_status) {
    case KORVAT_OK: return 0;
    case KORVAT_SLOTS_STALE: return 3;
    case KORVAT_PUBLISHING:
    case KORVAT_TIMED_OUT: return 4;
    case KORVAT_MALFORMED: return 5;
    case KORVAT_BAD_ARGUMENT: return 2;
    // Shares its value with a failed write in report.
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
  // Closes the reader on every return below, including those from inside the loop.
  const std::unique_ptr<korvat_reader, void (*)(korvat_reader*)> owner(r, korvat_close);
  // 2.5 seconds becomes 2500 ms. Without a positive timeout the reader keeps its own patience and
  // -1 is passed when waiting for the next cycle.
  const int timeout_ms = o.timeout_seconds > 0.0 ? static_cast<int>(o.timeout_seconds * 1e3) : -1;
  if (timeout_ms >= 0) korvat_set_patience(r, timeout_ms);
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<korvat_slot> more(o.all_slots ? KORVAT_SLOT_FILES : 0);
  const int count = static_cast<int>(more.size());

  if (!o.follow) {
    const int e = o.next ? korvat_next_slots(r, c.get(), more.data(), count, timeout_ms)
                         : korvat_read_slots(r, c.get(), more.data(), count);
    return report(r, e, *c, more, o, -1);
  }
  // One record per cycle. The first is the cycle published now; each next
  // one the latest published since, with how many of its run were passed.
  bool first = true;
  korvat_marker last{};
  for (;;) {
    const int e = first ? korvat_read_slots(r, c.get(), more.data(), count)
                        : korvat_next_slots(r, c.get(), more.data(), count, timeout_ms);
    std::int64_t skipped = 0;
    // Cycle 10 followed by cycle 13 of the same run gives 2 skipped. Across runs the cycle numbers
    // are not compared, and 0 is reported.
    if (!first && c->marker.run == last.run && c->marker.cycle > last.cycle)
      skipped = static_cast<std::int64_t>(c->marker.cycle - last.cycle - 1);
    const int status = report(r, e, *c, more, o, skipped);
    // Stale slots (3) do not end --follow, since a later cycle may be whole again; any other
    // failure does, a failed write included.
    if (status != 0 && status != 3) return status;
    first = false;
    last = c->marker;
  }
}

}  // namespace korvat::ctl
