// The normalised slot vector of the worked example used across the
// publication tests: slot 3 = 2.0, slot 7 = 1.5, slot 10 = 1.25, every
// other slot 0.25 (D-bits 0x88).
#pragma once

#include <array>

namespace korvat::test {

using slots = std::array<double, 32>;

inline slots worked_vector() {
  slots v;
  v.fill(0.25);
  v[3] = 2.0;
  v[7] = 1.5;
  v[10] = 1.25;
  return v;
}

}  // namespace korvat::test
