// The D-bits word as the 8×4 grid of its slots: bit k belongs to slot
// k = strand × 4 + level, strands 0..7 as rows, levels 0..3 as columns.
#pragma once

#include <cstdint>

namespace korvat::ctl {

inline constexpr int STRANDS = 8;
inline constexpr int LEVELS = 4;

constexpr int slot_of(int strand, int level) { return strand * LEVELS + level; }

constexpr bool bit_set(std::uint32_t word, int strand, int level) {
  return (word >> slot_of(strand, level) & 1u) != 0;
}

}  // namespace korvat::ctl
