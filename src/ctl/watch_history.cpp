/*
 * Keeps a bounded run of samples and derives the cycle rate and the chart columns from it. add
 * drops the old samples when a new one does not follow on, so the other methods can subtract ticks
 * and times across the whole run.
 */
#include "ctl/watch_history.h"

namespace korvat::ctl {

void watch_history::add(const cycle_sample& s) {
  if (!samples_.empty()) {
    const cycle_sample& last = samples_.back();
    // From 0xFFFFFFFF to 1 is 2 ahead. A tick going back by 1 comes out as 4294967295, beyond
    // MAX_LEAP, and so clears the history.
    const std::uint32_t ahead = s.tick - last.tick;  // modulo 2^32, across the wrap
    if (ahead == 0) return;
    if (ahead > MAX_LEAP || s.mtime < last.mtime) samples_.clear();
  }
  samples_.push_back(s);
  if (samples_.size() > CAPACITY) samples_.pop_front();
}

double watch_history::cycle_rate(std::size_t span) const {
  if (samples_.size() < 2 || span < 2) return 0.0;
  const std::size_t n = span < samples_.size() ? span : samples_.size();
  const cycle_sample& first = samples_[samples_.size() - n];
  const cycle_sample& last = samples_.back();
  const double seconds = last.mtime - first.mtime;
  if (!(seconds > 0.0)) return 0.0;
  // Counts steps, not samples: ticks 100 and 119, 9.5 s apart, give 2 cycles per second.
  return static_cast<double>(last.tick - first.tick) / seconds;
}

std::vector<history_column> watch_history::columns(std::size_t width) const {
  std::vector<history_column> out;
  if (width == 0 || samples_.empty()) return out;
  const std::size_t n = samples_.size();
  // Rounded up so the columns fit: 10 samples in a width of 4 make groups of 3, and columns of 1,
  // 3, 3 and 3 samples.
  const std::size_t group = (n + width - 1) / width;
  // The newest samples fill whole groups; a partial group is the oldest.
  std::size_t end = n;
  std::vector<history_column> reversed;
  while (end > 0) {
    const std::size_t begin = end >= group ? end - group : 0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += samples_[i].R;
    reversed.push_back({sum / static_cast<double>(end - begin), samples_[end - 1].lock_state});
    end = begin;
  }
  out.assign(reversed.rbegin(), reversed.rend());
  return out;
}

}  // namespace korvat::ctl
