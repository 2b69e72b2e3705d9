// remainder_two_pi on eight lanes at once, for code built for AVX-512F:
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // inlined into AVX-512 code only

[[gnu::target("avx512f")]] KORVAT_ALWAYS_INLINE inline __m512d remainder_two_pi8(__m512d v) {
  const __m512d a = _mm512_abs_pd(v);
  const __mmask8 short_ok =
      _mm512_cmp_pd_mask(a, _mm512_set1_pd(REMAINDER_SHORT_LIMIT), _CMP_LT_OQ);  // NaN: false
  if (short_ok != 0xFF) [[unlikely]] {
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    for (double& x : lanes) x = remainder_two_pi(x);
    return _mm512_load_pd(lanes);
  }
  const __m512d round = _mm512_set1_pd(0x1p52);
  const __m512d two_pi = _mm512_set1_pd(TWO_PI);
  const __m512d q = _mm512_mul_pd(a, _mm512_set1_pd(INV_TWO_PI));
  const __m512d n = _mm512_sub_pd(_mm512_add_pd(q, round), round);
  const __m512d r = _mm512_fnmadd_pd(n, two_pi, a);  // fma(−n, TWO_PI, a)
  const __mmask8 negative = _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_LT_OQ);
  const __m512d in_range = _mm512_add_pd(r, _mm512_maskz_mov_pd(negative, two_pi));
  // copysign(in_range, v): the sign bit from v, every other bit from in_range.
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
  return _mm512_castsi512_pd(
      _mm512_ternarylogic_epi64(_mm512_castpd_si512(in_range), _mm512_castpd_si512(v), sign, 0xD8));
}

#pragma GCC diagnostic pop

}  // namespace korvat::maths
