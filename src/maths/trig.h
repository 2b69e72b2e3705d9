// The one place the kernels (wave step, readout, drive map) take their sine
// and cosine from. This build forwards to the C library, whose results are
// within about 0.5 ULP of the true values (not correctly rounded).
//
// The eight-wide forms exist so that a kernel can hand over a whole vector of
// arguments at once; lane i of their result is bit for bit the scalar form's
// result for x[i].
#pragma once

namespace korvat::maths {

// Lanes of the batch forms.
inline constexpr int LANES = 8;

// Joint sine and cosine of one angle.
void sin_cos(double x, double* s, double* c);
double cos(double x);

// s[i], c[i] = sin x[i], cos x[i] and c[i] = cos x[i] for i = 0..7.
void sin_cos8(const double* x, double* s, double* c);
void cos8(const double* x, double* c);

}  // namespace korvat::maths
