// Vectors of eight lanes for the kernels' per-level code (the wave step's
// front sweep, the drive map's terms): the lane types, loads and stores, one
// lane's value in every lane, and the 8×8 transpose with the skewed loads
// and stores of fronts built on it. GCC vector extensions: element-wise IEEE
// arithmetic, the same operations at every level, which lowers them to its
// own registers (one 512-bit register a vector of doubles at x86-64-v4, two
// 256-bit ones at v3, four 128-bit ones below).
//
// Read once per processor level, like the code that uses it: a per-level
// file (lattice/wave_fronts-inl.h, drive_map/drive_terms-inl.h) includes it
// among its headers, and maths/each_level.h defines KORVAT_LEVEL_NAMESPACE
// and KORVAT_LEVEL_TARGET for each reading. No include guard, on purpose;
// a translation unit reads it once per level. Every function is always
// inlined into its caller, so it is built for the caller's level.
//
// Lanes are eight wide, as maths::sin_cos8 and cos8 take them. A version
// of narrower lanes for one level (four doubles, one AVX2 register) would
// go here too, under that level's test of KORVAT_LEVEL_* macros.

#include <bit>
#include <cstring>

#include "maths/trig.h"

#if !defined(KORVAT_LEVEL_NAMESPACE)
#error "include this file from a per-level file read through maths/each_level.h"
#endif

#pragma GCC push_options
KORVAT_LEVEL_TARGET
// The functions here take and return 64-byte vectors. They are always
// inlined and never called across an object boundary, so the note that
// such a signature's ABI differs between instruction sets does not apply.
// GCC gives that note at the end of the translation unit, so it stays off
// for the rest of the includer.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvat {
namespace {
namespace KORVAT_LEVEL_NAMESPACE {

static_assert(maths::LANES == 8, "lanes are the width of maths::sin_cos8, transposed as 8×8");

typedef double lanes_d __attribute__((vector_size(8 * sizeof(double))));
typedef long long lanes_l __attribute__((vector_size(8 * sizeof(long long))));
typedef float lanes_f __attribute__((vector_size(8 * sizeof(float))));
typedef int lanes_i __attribute__((vector_size(8 * sizeof(int))));

// Eight values from p, and back; no alignment needed.
[[gnu::always_inline]] inline lanes_d load_d(const double* p) {
  lanes_d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_d(double* p, const lanes_d& v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline lanes_f load_f(const float* p) {
  lanes_f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_f(float* p, const lanes_f& v) {
  std::memcpy(p, &v, sizeof v);
}

// |v| by clearing the sign bits: NaNs keep their payload.
[[gnu::always_inline]] inline lanes_d abs_d(const lanes_d& v) {
  return std::bit_cast<lanes_d>(std::bit_cast<lanes_l>(v) & 0x7FFFFFFFFFFFFFFFLL);
}

// Lane i of v in every lane. The lane is read as a scalar, so that the
// shuffles that take it have constant patterns (a variable two-vector
// shuffle has no single instruction below AVX-512); no arithmetic, which
// could turn a −0 into +0.
[[gnu::always_inline]] inline lanes_d lane_of(const lanes_d& v, int i) {
  const double x = reinterpret_cast<const double*>(&v)[i];
  return lanes_d{x, x, x, x, x, x, x, x};
}

// An 8×8 transpose in registers: v[k] lane j ↔ v[j] lane k. Written out
// (no temporary arrays) so that the compiler keeps it in registers.
[[gnu::always_inline]] inline void transpose(lanes_d& v0, lanes_d& v1, lanes_d& v2, lanes_d& v3,
                                             lanes_d& v4, lanes_d& v5, lanes_d& v6, lanes_d& v7) {
  const lanes_l lo2{0, 8, 2, 10, 4, 12, 6, 14}, hi2{1, 9, 3, 11, 5, 13, 7, 15};
  const lanes_l lo4{0, 1, 8, 9, 4, 5, 12, 13}, hi4{2, 3, 10, 11, 6, 7, 14, 15};
  const lanes_l lo8{0, 1, 2, 3, 8, 9, 10, 11}, hi8{4, 5, 6, 7, 12, 13, 14, 15};
  const lanes_d t0 = __builtin_shuffle(v0, v1, lo2), t1 = __builtin_shuffle(v0, v1, hi2);
  const lanes_d t2 = __builtin_shuffle(v2, v3, lo2), t3 = __builtin_shuffle(v2, v3, hi2);
  const lanes_d t4 = __builtin_shuffle(v4, v5, lo2), t5 = __builtin_shuffle(v4, v5, hi2);
  const lanes_d t6 = __builtin_shuffle(v6, v7, lo2), t7 = __builtin_shuffle(v6, v7, hi2);
  const lanes_d u0 = __builtin_shuffle(t0, t2, lo4), u2 = __builtin_shuffle(t0, t2, hi4);
  const lanes_d u1 = __builtin_shuffle(t1, t3, lo4), u3 = __builtin_shuffle(t1, t3, hi4);
  const lanes_d u4 = __builtin_shuffle(t4, t6, lo4), u6 = __builtin_shuffle(t4, t6, hi4);
  const lanes_d u5 = __builtin_shuffle(t5, t7, lo4), u7 = __builtin_shuffle(t5, t7, hi4);
  v0 = __builtin_shuffle(u0, u4, lo8);
  v4 = __builtin_shuffle(u0, u4, hi8);
  v1 = __builtin_shuffle(u1, u5, lo8);
  v5 = __builtin_shuffle(u1, u5, hi8);
  v2 = __builtin_shuffle(u2, u6, lo8);
  v6 = __builtin_shuffle(u2, u6, hi8);
  v3 = __builtin_shuffle(u3, u7, lo8);
  v7 = __builtin_shuffle(u3, u7, hi8);
}

// Eight fronts from eight rows skewed by one per lane:
// front[k] lane j = rows[j][s0 + k − j], k = 0..7.
[[gnu::always_inline]] inline void load_fronts(const double* const* rows, int s0, lanes_d* front) {
  lanes_d v0 = load_d(rows[0] + s0), v1 = load_d(rows[1] + s0 - 1), v2 = load_d(rows[2] + s0 - 2),
          v3 = load_d(rows[3] + s0 - 3), v4 = load_d(rows[4] + s0 - 4),
          v5 = load_d(rows[5] + s0 - 5), v6 = load_d(rows[6] + s0 - 6),
          v7 = load_d(rows[7] + s0 - 7);
  transpose(v0, v1, v2, v3, v4, v5, v6, v7);
  front[0] = v0;
  front[1] = v1;
  front[2] = v2;
  front[3] = v3;
  front[4] = v4;
  front[5] = v5;
  front[6] = v6;
  front[7] = v7;
}

// The way back: rows[j][s0 + k − j] = front[k] lane j, k = 0..7.
[[gnu::always_inline]] inline void store_fronts(const lanes_d* front, double* const* rows, int s0) {
  lanes_d v0 = front[0], v1 = front[1], v2 = front[2], v3 = front[3], v4 = front[4], v5 = front[5],
          v6 = front[6], v7 = front[7];
  transpose(v0, v1, v2, v3, v4, v5, v6, v7);
  store_d(rows[0] + s0, v0);
  store_d(rows[1] + s0 - 1, v1);
  store_d(rows[2] + s0 - 2, v2);
  store_d(rows[3] + s0 - 3, v3);
  store_d(rows[4] + s0 - 4, v4);
  store_d(rows[5] + s0 - 5, v5);
  store_d(rows[6] + s0 - 6, v6);
  store_d(rows[7] + s0 - 7, v7);
}

}  // namespace KORVAT_LEVEL_NAMESPACE
}  // namespace
}  // namespace korvat

#pragma GCC pop_options
