// SLEEF's 1.0-ULP sine/cosine, eight lanes at a time with AVX-512F. Built
// with -mavx512f -mfma; called only on a processor with both. Includes
// nothing that defines an inline function, so no AVX-512 code can stand in
// for a baseline copy at link time.
#include <immintrin.h>
#include <sleef.h>

#include "maths/trig_backend.h"

namespace korvat::maths::detail {
namespace {

// Mask of the lanes at or beyond SLEEF_SLOW_REDUCTION, inf or NaN.
__mmask8 slow_lanes(__m512d v) {
  return _mm512_cmp_pd_mask(_mm512_abs_pd(v), _mm512_set1_pd(SLEEF_SLOW_REDUCTION), _CMP_NLT_UQ);
}

}  // namespace

// Each lane as its scalar form gives it: a vector that mixes slow-reduction
// lanes with others is evaluated a second time with the former set to 0,
// and the others take that second result.
void sin_cos8_avx512(const double* x, double* s, double* c) {
  const __m512d v = _mm512_loadu_pd(x);
  Sleef___m512d_2 r = Sleef_sincosd8_u10avx512f(v);
  const __mmask8 slow = slow_lanes(v);
  if (slow != 0 && slow != 0xFF) [[unlikely]] {
    const Sleef___m512d_2 fast =
        Sleef_sincosd8_u10avx512f(_mm512_mask_blend_pd(slow, v, _mm512_setzero_pd()));
    r.x = _mm512_mask_blend_pd(slow, fast.x, r.x);
    r.y = _mm512_mask_blend_pd(slow, fast.y, r.y);
  }
  _mm512_storeu_pd(s, r.x);
  _mm512_storeu_pd(c, r.y);
}

void sin_cos8n_avx512(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < n; ++i) sin_cos8_avx512(x + 8 * i, s + 8 * i, c + 8 * i);
}

void cos8_avx512(const double* x, double* c) {
  const __m512d v = _mm512_loadu_pd(x);
  __m512d r = Sleef_cosd8_u10avx512f(v);
  const __mmask8 slow = slow_lanes(v);
  if (slow != 0 && slow != 0xFF) [[unlikely]] {
    const __m512d fast = Sleef_cosd8_u10avx512f(_mm512_mask_blend_pd(slow, v, _mm512_setzero_pd()));
    r = _mm512_mask_blend_pd(slow, fast, r);
  }
  _mm512_storeu_pd(c, r);
}

}  // namespace korvat::maths::detail
