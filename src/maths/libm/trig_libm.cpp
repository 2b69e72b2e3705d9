// The C library's sine and cosine: the maths backend of the libm build, the
// same calls on every path, bit for bit what the daemon computed before the
// backends existed.
#include <cmath>

#include "maths/trig.h"
#include "maths/trig_backend.h"

namespace korvat::maths::detail {

void sin_cos_libm(double x, double* s, double* c) { ::sincos(x, s, c); }

double cos_libm(double x) { return std::cos(x); }

void sin_cos8_libm(const double* x, double* s, double* c) {
  for (int i = 0; i < LANES; ++i) ::sincos(x[i], &s[i], &c[i]);
}

void cos8_libm(const double* x, double* c) {
  for (int i = 0; i < LANES; ++i) c[i] = std::cos(x[i]);
}

}  // namespace korvat::maths::detail

namespace korvat::maths {

void sin_cos4n(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < 4 * n; ++i) ::sincos(x[i], &s[i], &c[i]);
}

}  // namespace korvat::maths
