// remainder_two_pi on four lanes at once, for code built for AVX2 with FMA:
// every lane bit for bit std::fmod(lane, TWO_PI). When every lane lies in
// the short path's range (|v| < 2^50, so in a running lattice always), the
// short path of maths/remainder.h runs on the whole vector, the same IEEE
// operations in the same order (its exactness argument holds lane by lane);
// otherwise each lane goes through remainder_two_pi.
#pragma once

#include <immintrin.h>

#include "maths/each_level.h"
#include "maths/pi.h"
#include "maths/remainder.h"

namespace korvat::maths {

[[gnu::target("avx2,fma")]] KORVAT_ALWAYS_INLINE inline __m256d remainder_two_pi4(__m256d v) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d a = _mm256_andnot_pd(sign, v);
  const __m256d short_ok =
      _mm256_cmp_pd(a, _mm256_set1_pd(REMAINDER_SHORT_LIMIT), _CMP_LT_OQ);  // NaN: false
  if (_mm256_movemask_pd(short_ok) != 0xF) [[unlikely]] {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, v);
    for (double& x : lanes) x = remainder_two_pi(x);
    return _mm256_load_pd(lanes);
  }
  const __m256d round = _mm256_set1_pd(0x1p52);
  const __m256d two_pi = _mm256_set1_pd(TWO_PI);
  const __m256d q = _mm256_mul_pd(a, _mm256_set1_pd(INV_TWO_PI));
  const __m256d n = _mm256_sub_pd(_mm256_add_pd(q, round), round);
  const __m256d r = _mm256_fnmadd_pd(n, two_pi, a);  // fma(−n, TWO_PI, a)
  const __m256d negative = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ);
  const __m256d in_range = _mm256_add_pd(r, _mm256_and_pd(negative, two_pi));
  // copysign(in_range, v): the sign bit from v, every other bit from in_range.
  return _mm256_or_pd(_mm256_andnot_pd(sign, in_range), _mm256_and_pd(sign, v));
}

}  // namespace korvat::maths
