// The phase remainder by 2π: fmod(v, TWO_PI), the exactly computed truncated
// remainder (sign of the dividend, magnitude below the divisor).
#pragma once

#include <cmath>

#include "maths/pi.h"

namespace korvat::maths {

inline double remainder_two_pi(double v) { return std::fmod(v, TWO_PI); }

}  // namespace korvat::maths
