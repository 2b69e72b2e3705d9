// The adaptive lock states and the tables they index: the feedback gain of
// the drive map and the damping of every wave step; and the letters the
// four Kuramoto bases are shown as.
#pragma once

#include <cstdint>

namespace korvat {

enum : std::int32_t { PLUCK = 0, SUSTAIN = 1, FINETUNE = 2, LOCK = 3 };

inline constexpr double LOCK_K[4] = {5.0, 3.0, 2.0, 1.8};
inline constexpr double LOCK_DAMP[4] = {0.005, 0.008, 0.01, 0.012};

// Letter of a base 0..3: "A", "C", "G", "T".
inline const char* base_letter(std::int32_t base) {
  static constexpr const char* LETTERS[4] = {"A", "C", "G", "T"};
  return LETTERS[base];
}

inline const char* lock_state_name(std::int32_t state) {
  switch (state) {
    case PLUCK: return "PLUCK";
    case SUSTAIN: return "SUSTAIN";
    case FINETUNE: return "FINETUNE";
    default: return "LOCK";
  }
}

}  // namespace korvat
