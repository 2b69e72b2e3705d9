// The one place the kernels (wave step, readout, drive map) take their sine
// and cosine from. Today it forwards to the C library, which gives the
// correctly rounded results the kernels are specified against.
#pragma once

#include <cmath>

namespace korvat::maths {

// Joint sine and cosine of one angle.
inline void sin_cos(double x, double* s, double* c) { ::sincos(x, s, c); }

inline double cos(double x) { return std::cos(x); }

}  // namespace korvat::maths
