// What `korvatctl watch` remembers between cycles: R and the lock state of
// the last few hundred cycles it saw, with their ticks and times, for the
// sparkline, the lock strip and the cycle rate. A new run of the daemon
// (the tick going back or leaping ahead) starts the history afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace korvat::ctl {

struct cycle_sample {
  std::uint32_t tick;
  double mtime;  // when the state file of that cycle was published
  double R;
  int lock_state;
};

// One column of the sparkline and the lock strip: the mean R of a group of
// consecutive samples and the lock state of the last of them.
struct history_column {
  double R;
  int lock_state;
};

class watch_history {
 public:
  static constexpr std::size_t CAPACITY = 300;     // cycles kept
  static constexpr std::uint32_t MAX_LEAP = 1000;  // ticks; beyond that, a new run

  // Records a cycle; a sample of the tick last recorded is ignored.
  void add(const cycle_sample& s);

  std::size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }

  // Cycles per second over the last `span` samples, from their ticks and
  // publication times; 0 when fewer than two samples or no time passed.
  double cycle_rate(std::size_t span = 20) const;

  // The history squeezed into at most `width` columns, oldest first: each
  // column the same number of consecutive samples, as few as fit.
  std::vector<history_column> columns(std::size_t width) const;

 private:
  std::deque<cycle_sample> samples_;
};

}  // namespace korvat::ctl
