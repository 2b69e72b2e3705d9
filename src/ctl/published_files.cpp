/*
 * Turns one cycle read through the readers' library into the view korvatctl displays.
 * read_published opens a reader, reads once and hands the result to take_cycle, which also works
 * out the state file's age from the wall clock.
 */
#include "ctl/published_files.h"

#include <ctime>
#include <memory>

namespace korvat::ctl {

double now_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void take_cycle(const korvat_cycle& c, published_view& out) {
  out.marker = c.marker;
  take_state(c.state, out.state);
  for (std::size_t k = 0; k < SHOWN_SLOTS; ++k) {
    out.slots[k] = c.slot[k].value;
    out.slot_text[k] = c.slot[k].text;
  }
  out.mtime = c.state.mtime;
  const double age = now_seconds() - out.mtime;
  // A modification time ahead of the clock would give a negative age, so it counts as 0.
  out.age_seconds = age > 0.0 ? age : 0.0;
  // out may be a reused view, so an earlier cycle's tick is cleared first.
  out.slots_tick.reset();
  if (c.marker.has_slots_tick) out.slots_tick = c.marker.slots_tick;
  out.slots_current = c.slots_current != 0;
}

bool read_published(const std::string& state_path, const std::string& slots_dir,
                    published_view& out, std::string& error, double patience_seconds, int* status) {
  korvat_reader* r = nullptr;
  int e = korvat_open(&r, state_path.c_str(), slots_dir.c_str());
  const auto c = std::make_unique<korvat_cycle>();
  if (e == KORVAT_OK) {
    korvat_set_patience(r, static_cast<int>(patience_seconds * 1e3));
    e = korvat_read(r, c.get());
    // Stale slots still count as read, and slots_current tells them apart; on failure out keeps
    // what it held.
    if (e == KORVAT_OK || e == KORVAT_SLOTS_STALE)
      take_cycle(*c, out);
    else
      error = korvat_message(r);
  } else {
    error = std::string(korvat_strerror(e)) + ": " + state_path + ", " + slots_dir;
  }
  korvat_close(r);
  if (status) *status = e;
  return e == KORVAT_OK || e == KORVAT_SLOTS_STALE;
}

}  // namespace korvat::ctl
