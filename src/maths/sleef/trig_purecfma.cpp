// SLEEF's scalar 1.0-ULP sine/cosine with FMA: the scalar form of the
// vector paths (same bits) and the scalar path where FMA is present. Built
// with -mfma; called only on a processor with FMA.
#include <cmath>  // defines FP_FAST_FMA under -mfma, which sleef.h keys on

#include <sleef.h>

#include "maths/trig.h"
#include "maths/trig_backend.h"

#if !defined(FP_FAST_FMA)
#error "trig_purecfma.cpp must be built with -mfma"
#endif

namespace korvat::maths::detail {

void sin_cos_purecfma(double x, double* s, double* c) {
  const Sleef_double_2 r = Sleef_sincosd1_u10purecfma(x);
  *s = r.x;
  *c = r.y;
}

double cos_purecfma(double x) { return Sleef_cosd1_u10purecfma(x); }

void sin_cos8_purecfma(const double* x, double* s, double* c) {
  for (int i = 0; i < LANES; ++i) sin_cos_purecfma(x[i], &s[i], &c[i]);
}

void cos8_purecfma(const double* x, double* c) {
  for (int i = 0; i < LANES; ++i) c[i] = Sleef_cosd1_u10purecfma(x[i]);
}

}  // namespace korvat::maths::detail
