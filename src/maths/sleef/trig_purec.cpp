// SLEEF's scalar 1.0-ULP sine/cosine without FMA: the scalar path on a
// processor that lacks FMA. Built for baseline x86-64.
#include <sleef.h>

#include "maths/trig.h"
#include "maths/trig_backend.h"

namespace korvat::maths::detail {

void sin_cos_purec(double x, double* s, double* c) {
  const Sleef_double_2 r = Sleef_sincosd1_u10purec(x);
  *s = r.x;
  *c = r.y;
}

double cos_purec(double x) { return Sleef_cosd1_u10purec(x); }

void sin_cos8_purec(const double* x, double* s, double* c) {
  for (int i = 0; i < LANES; ++i) sin_cos_purec(x[i], &s[i], &c[i]);
}

void cos8_purec(const double* x, double* c) {
  for (int i = 0; i < LANES; ++i) c[i] = Sleef_cosd1_u10purec(x[i]);
}

}  // namespace korvat::maths::detail
