// Reading a clock as a number: the one place the daemon turns a timespec
// into seconds or nanoseconds. Depends on nothing of ours.
#pragma once

#include <time.h>

#include <cstdint>

namespace korvat {

// Seconds on `clock` (CLOCK_REALTIME: since the epoch).
inline double clock_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Nanoseconds since the epoch.
inline std::uint64_t realtime_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace korvat
