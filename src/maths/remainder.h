// The phase remainder by 2π: remainder_two_pi(v) is std::fmod(v, TWO_PI)
// bit for bit (sign of the dividend, magnitude below TWO_PI, the sign of a
// zero result included) for every double, without fmod's slow loop on the
// dividends the wave step produces.
//
// The short path, for finite |v| < 2^50, with a = |v| and P = TWO_PI:
//   q = a·INV_TWO_PI            one rounded multiply
//   n = (q + 2^52) − 2^52       q rounded to the nearest integer
//   r = fma(−n, P, a)           a − n·P, rounded once
//   r = r + (r < 0 ? P : 0)
//   result = copysign(r, v)
// The quotient is rounded to nearest, not truncated: GCC 12 vectorises the
// two additions but not std::trunc (unless -fno-trapping-math), and the
// rounded quotient needs a fix-up in one direction only.
// Why it is exact:
// 1. INV_TWO_PI·P = 1 + e with |e| < 0.21·2^-53, so q = (a/P)(1 + θ) with
//    |θ| < 1.22·2^-53. As a/P < 2^48, |q − a/P| < 1/16.
// 2. q < 2^48, so q + 2^52 lies in [2^52, 2^53), where the doubles are the
//    integers: n is q rounded to an integer, |n − q| ≤ 1/2, and the
//    subtraction is exact. Hence |n − a/P| < 9/16 and |a − n·P| < 9P/16 < 4.
// 3. The FMA rounds the exact a − n·P once, so it is exact when that value
//    is a double. If n = 0 it is a itself. Otherwise q ≥ 1/2, a > 7P/16 > 2,
//    so a is a multiple of 2^-51 and so is n·P (P is a multiple of 2^-50):
//    a − n·P is a multiple of 2^-51 below 4 in magnitude, which is a double.
// 4. If r < 0 (so n ≥ 1), the exact r + P = a − (n − 1)·P is a itself when
//    n = 1; when n ≥ 2, a > 23P/16 > 4 is a multiple of 2^-50, and so is
//    r + P, which lies in (0, P) ⊂ (0, 8). A double either way, so the
//    addition is exact. Adding 0 is exact.
// 5. So r lies in [0, P) and a − r is an integer multiple of P. fmod(a, P)
//    is the one value with both properties, and fmod(v, P) is fmod(|v|, P)
//    with v's sign, zeros included: copysign gives exactly that.
// The bound 2^50 is what step 1 needs for the 1/16; the wave step's
// dividends stay below about 1e12 (< 2^40), far inside it. The proof would
// not change if a compiler fused a·INV_TWO_PI + 2^52 into one FMA (n is
// then still an integer within 9/16 of a/P). Huge, infinite and NaN
// dividends go to std::fmod.
//
// AVX-512 code takes eight lanes at once from maths/remainder8.h, the same
// short path written with intrinsics.
// In a vectorised loop (#pragma omp simd, AVX2 or AVX-512 with FMA) GCC 12
// does not if-convert the rare std::fmod call, so a kernel uses the short
// path in the loop and collects the exceptions:
//   long long slow = 0;
//   #pragma omp simd reduction(|:slow)
//   for (int i = 0; i < n; ++i) {
//     r[i] = remainder_two_pi_short(v[i]);
//     slow |= !remainder_two_pi_short_ok(v[i]);
//   }
//   if (slow) for (int i = 0; i < n; ++i) r[i] = remainder_two_pi(v[i]);
// Compiled without FMA, std::fma is the C library's exact (slower) fma.
#pragma once

#include <cmath>

#include "maths/pi.h"

namespace korvat::maths {

// Bound below which the short path is exact.
inline constexpr double REMAINDER_SHORT_LIMIT = 0x1p50;

// Whether remainder_two_pi_short(v) is exact: |v| < 2^50 (false for inf, NaN).
inline bool remainder_two_pi_short_ok(double v) { return std::fabs(v) < REMAINDER_SHORT_LIMIT; }

// fmod(v, TWO_PI) bit for bit when remainder_two_pi_short_ok(v); some other
// value otherwise. No branch, no call where the target has FMA.
inline double remainder_two_pi_short(double v) {
  constexpr double ROUND = 0x1p52;  // adding it rounds a non-negative q < 2^52 to an integer
  const double a = std::fabs(v);
  const double n = (a * INV_TWO_PI + ROUND) - ROUND;
  const double r = std::fma(-n, TWO_PI, a);
  return std::copysign(r + (r < 0.0 ? TWO_PI : 0.0), v);
}

// fmod(v, TWO_PI) bit for bit, for every double v.
inline double remainder_two_pi(double v) {
  if (remainder_two_pi_short_ok(v)) [[likely]]
    return remainder_two_pi_short(v);
  return std::fmod(v, TWO_PI);
}

}  // namespace korvat::maths
