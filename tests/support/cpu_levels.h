// The processor levels a test or benchmark can run its kernels at, and a
// guard that holds the whole process at one of them.
#pragma once

#include <vector>

#include "maths/cpu_level.h"

namespace korvat::test {

// Every level, lowest first.
inline constexpr maths::cpu_level ALL_LEVELS[] = {maths::cpu_level::baseline, maths::cpu_level::v3,
                                                  maths::cpu_level::v4};

// The levels this processor runs, lowest first.
inline std::vector<maths::cpu_level> runnable_levels() {
  std::vector<maths::cpu_level> levels;
  for (maths::cpu_level l : ALL_LEVELS)
    if (maths::cpu_level_runs(l)) levels.push_back(l);
  return levels;
}

// Moves every kernel to level l (maths::force_cpu_level) for the guard's
// lifetime, then back to the level it found. ok() is false, and nothing
// moves, when the processor cannot run l.
class forced_level {
 public:
  explicit forced_level(maths::cpu_level l)
      : previous_(maths::active_cpu_level()), ok_(maths::force_cpu_level(l)) {}
  ~forced_level() { maths::force_cpu_level(previous_); }
  forced_level(const forced_level&) = delete;
  forced_level& operator=(const forced_level&) = delete;
  bool ok() const { return ok_; }

 private:
  maths::cpu_level previous_;
  bool ok_;
};

}  // namespace korvat::test
