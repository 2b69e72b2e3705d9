// Sine and cosine straight from the C library, whatever this build's maths
// backend: with it the straightforward kernels compute what the daemon
// computed before it had a vectorised backend, the baseline its speed is
// judged against.
#pragma once

#include <cmath>

namespace korvat::bench {

struct c_library_trig {
  static void sin_cos(double x, double* s, double* c) { ::sincos(x, s, c); }
  static double cos(double x) { return std::cos(x); }
};

}  // namespace korvat::bench
