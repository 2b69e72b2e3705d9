// SLEEF's 1.0-ULP sine/cosine, four lanes at a time with AVX2 and FMA: the
// four-wide batch that the AVX2 kernels call directly, and the eight-lane
// forms of the dispatch table as two calls each. Built with -mavx2 -mfma; called only on a
// processor with both. Includes nothing that defines an inline function, so
// no AVX2 code can stand in for a baseline copy at link time.
#include <immintrin.h>
#include <sleef.h>

#include "maths/each_level.h"
#include "maths/trig.h"
#include "maths/trig_backend.h"

namespace korvat::maths::detail {
namespace {

// Lanes at or beyond SLEEF_SLOW_REDUCTION, inf or NaN (all bits set).
__m256d slow_lanes(__m256d v) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  return _mm256_cmp_pd(magnitude, _mm256_set1_pd(SLEEF_SLOW_REDUCTION), _CMP_NLT_UQ);
}

// Whether a vector mixes slow-reduction lanes with others.
bool mixed(__m256d slow) {
  const int bits = _mm256_movemask_pd(slow);
  return bits != 0 && bits != 0xF;
}

// Sine and cosine of four lanes, each as its scalar form gives it: a vector
// that mixes slow-reduction lanes with others is evaluated a second time
// with the former set to 0, and the others take that second result.
KORVAT_ALWAYS_INLINE inline Sleef___m256d_2 sin_cos4(const double* x) {
  const __m256d v = _mm256_loadu_pd(x);
  Sleef___m256d_2 r = Sleef_sincosd4_u10avx2(v);
  const __m256d slow = slow_lanes(v);
  if (mixed(slow)) [[unlikely]] {
    const Sleef___m256d_2 fast =
        Sleef_sincosd4_u10avx2(_mm256_blendv_pd(v, _mm256_setzero_pd(), slow));
    r.x = _mm256_blendv_pd(fast.x, r.x, slow);
    r.y = _mm256_blendv_pd(fast.y, r.y, slow);
  }
  return r;
}

// Cosine of four lanes, as sin_cos4.
__m256d cos4(const double* x) {
  const __m256d v = _mm256_loadu_pd(x);
  __m256d r = Sleef_cosd4_u10avx2(v);
  const __m256d slow = slow_lanes(v);
  if (mixed(slow)) [[unlikely]] {
    const __m256d fast = Sleef_cosd4_u10avx2(_mm256_blendv_pd(v, _mm256_setzero_pd(), slow));
    r = _mm256_blendv_pd(fast, r, slow);
  }
  return r;
}

}  // namespace

void sin_cos8_avx2(const double* x, double* s, double* c) {
  const Sleef___m256d_2 lo = sin_cos4(x);
  const Sleef___m256d_2 hi = sin_cos4(x + 4);
  _mm256_storeu_pd(s, lo.x);
  _mm256_storeu_pd(s + 4, hi.x);
  _mm256_storeu_pd(c, lo.y);
  _mm256_storeu_pd(c + 4, hi.y);
}

void sin_cos8n_avx2(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < n; ++i) sin_cos8_avx2(x + 8 * i, s + 8 * i, c + 8 * i);
}

void cos8_avx2(const double* x, double* c) {
  const __m256d lo = cos4(x);
  const __m256d hi = cos4(x + 4);
  _mm256_storeu_pd(c, lo);
  _mm256_storeu_pd(c + 4, hi);
}

}  // namespace korvat::maths::detail

namespace korvat::maths {

void sin_cos4n(const double* x, double* s, double* c, int n) {
  for (int i = 0; i < n; ++i) {
    const Sleef___m256d_2 r = detail::sin_cos4(x + 4 * i);
    _mm256_storeu_pd(s + 4 * i, r.x);
    _mm256_storeu_pd(c + 4 * i, r.y);
  }
}

}  // namespace korvat::maths
