// The one place the kernels (wave step, readout, drive map) take their sine
// and cosine from. The backend is chosen when the build is configured
// (KORVAT_MATH): SLEEF's 1.0-ULP functions (the default) or the C library.
// Within a backend the code (scalar, AVX2, AVX-512) is that of the process's
// processor level (maths/cpu_level.h): AVX-512 at x86-64-v4, AVX2 at
// x86-64-v3, scalar below. With the C library every level makes the same C
// library calls.
//
// Contract, both backends:
// - Every double is a valid argument. SLEEF sets no errno; the C library
//   sets EDOM for ±inf.
// - sin(±0) is ±0 exactly, cos(±0) is 1; ±inf and NaN give NaN for both.
// - Accuracy against the true sine and cosine (measured with MPFR by the
//   maths unit tests on |x| < 4π dense plus edges next to multiples of π/2,
//   and on the readout's and drive map's ranges up to |x| = 200):
//     sleef: at most 1.0 ULP (SLEEF's bound for |x| ≤ 1e299); measured
//            0.86 ULP for the sine, 0.86 ULP for sin_cos's cosine and
//            0.72 ULP for cos, the same for the non-FMA forms;
//     libm:  at most 1.0 ULP; measured 0.52 ULP for the sine and 0.56 ULP
//            for the cosine. The C library is within about 0.5 ULP but is
//            NOT correctly rounded: its last bit can differ from that of
//            the double nearest the true value.
// - The eight-wide forms give, lane for lane, bit for bit the result of the
//   scalar form of the same argument, whatever the other lanes hold, on
//   every path. A kernel and its scalar reference therefore agree exactly
//   as long as both use the same function: cos(x) and the cosine that
//   sin_cos(x) delivers are separate functions and can differ in the last
//   bit (with SLEEF they do, for about 4 % of arguments; with the C library
//   they agreed on all 2 million tried).
// - One build on one processor gives the same bits run after run. A
//   processor without FMA takes SLEEF's non-FMA scalar forms, whose last
//   bit differs from the FMA forms for about 0.13 % of arguments, within
//   the same bound.
#pragma once

#include "maths/cpu_level.h"

namespace korvat::maths {

// Lanes of the batch forms.
inline constexpr int LANES = 8;

// Largest error of every function here against the true value, in units in
// the last place of the true value (see the contract above).
inline constexpr double MAX_ULP_ERROR = 1.0;

// Joint sine and cosine of one angle: *s = sin x, *c = cos x.
void sin_cos(double x, double* s, double* c);
// Cosine of one angle.
double cos(double x);

// s[i], c[i] = sin x[i], cos x[i] and c[i] = cos x[i] for i = 0..7; lane i
// is bit for bit sin_cos(x[i]) and cos(x[i]). No alignment needed; the
// output arrays must not overlap the input.
void sin_cos8(const double* x, double* s, double* c);
void cos8(const double* x, double* c);

// n calls of sin_cos8 made as one, for kernels that have several vectors
// of angles at once: s[i], c[i] = sin x[i], cos x[i] for i = 0 .. 8n − 1,
// each group of eight bit for bit what sin_cos8 gives for it.
void sin_cos8n(const double* x, double* s, double* c, int n);

// The four-wide batch of the AVX2 code of the kernels, called directly
// (no dispatch): s[i], c[i] = sin x[i], cos x[i] for i = 0 .. 4n − 1, each
// lane bit for bit sin_cos(x[i]). With SLEEF it runs AVX2 and FMA code, so
// only code built for x86-64-v3 or above, running at that level, calls it.
void sin_cos4n(const double* x, double* s, double* c, int n);

// "sleef" or "libm", as the build was configured.
const char* maths_backend_name();

// The level whose code the functions above run now: always the active one
// (maths/cpu_level.h), which tests check.
cpu_level trig_level();

// What the functions above run on at level l, for tests and benchmarks:
// "avx512" at x86-64-v4, "avx2" at x86-64-v3, "scalar" below.
const char* trig_isa_name(cpu_level l);

}  // namespace korvat::maths
