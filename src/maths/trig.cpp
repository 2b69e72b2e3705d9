#include "maths/trig.h"

#include <cmath>

namespace korvat::maths {

void sin_cos(double x, double* s, double* c) { ::sincos(x, s, c); }

double cos(double x) { return std::cos(x); }

void sin_cos8(const double* x, double* s, double* c) {
  for (int i = 0; i < LANES; ++i) ::sincos(x[i], &s[i], &c[i]);
}

void cos8(const double* x, double* c) {
  for (int i = 0; i < LANES; ++i) c[i] = std::cos(x[i]);
}

}  // namespace korvat::maths
