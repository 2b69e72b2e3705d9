// Vectors of lanes for the kernels' per-level code (the wave step's front
// sweep and its write-back, the drive map's terms): the lane types, loads
// and stores, floats widened to doubles, one lane's value in every lane,
// the shifts of a front by one lane, and the square transposes with the
// skewed loads and stores of fronts built on them. GCC vector extensions:
// element-wise IEEE arithmetic, the same operations at every level, which
// lowers them to its own registers (a vector of eight doubles is one
// 512-bit register at x86-64-v4, two 256-bit ones at v3, four 128-bit ones
// below; one of four doubles is one 256-bit register at v3).
//
// A per-level file (maths/each_level.h), which any other per-level file
// may include: read once per level. Every function is always inlined into
// its caller, so it is built for the caller's level.
//
// Eight lanes (lanes_d and friends) are the width of maths::sin_cos8 and
// cos8, and of the rows the kernels work along; four lanes (lanes4_d) are
// one AVX2 register, the fronts of the wave step at x86-64-v3.
#if defined(KORVAT_LATTICE_LANES_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_LATTICE_LANES_INL_H)
#undef KORVAT_LATTICE_LANES_INL_H
#else
#define KORVAT_LATTICE_LANES_INL_H
#endif

#include <bit>
#include <cstring>

#include <immintrin.h>

#include "maths/trig.h"

KORVAT_LEVEL_BEGIN
// The functions here take and return 64-byte vectors. They are always
// inlined and never called across an object boundary, so the note that
// such a signature's ABI differs between instruction sets does not apply.
// GCC gives that note at the end of the translation unit, so it stays off
// for the rest of the includer.
#pragma GCC diagnostic ignored "-Wpsabi"

static_assert(maths::LANES == 8, "lanes are the width of maths::sin_cos8, transposed as 8×8");

typedef double lanes_d __attribute__((vector_size(8 * sizeof(double))));
typedef long long lanes_l __attribute__((vector_size(8 * sizeof(long long))));
typedef float lanes_f __attribute__((vector_size(8 * sizeof(float))));
typedef int lanes_i __attribute__((vector_size(8 * sizeof(int))));

typedef double lanes4_d __attribute__((vector_size(4 * sizeof(double))));
typedef long long lanes4_l __attribute__((vector_size(4 * sizeof(long long))));
typedef float lanes4_f __attribute__((vector_size(4 * sizeof(float))));
typedef int lanes4_i __attribute__((vector_size(4 * sizeof(int))));

// Lanes of a vector of doubles.
template <typename V>
inline constexpr int lanes_in = static_cast<int>(sizeof(V) / sizeof(double));

// A vector V from the values at p, and back; no alignment needed.
template <typename V, typename T>
KORVAT_ALWAYS_INLINE inline V load_lanes(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
KORVAT_ALWAYS_INLINE inline void store_lanes(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// |v| of a vector of doubles by clearing the sign bits: NaNs keep their
// payload.
template <typename V>
KORVAT_ALWAYS_INLINE inline V abs_lanes(const V& v) {
  if constexpr (lanes_in<V> == 8)
    return std::bit_cast<V>(std::bit_cast<lanes_l>(v) & 0x7FFFFFFFFFFFFFFFLL);
  else
    return std::bit_cast<V>(std::bit_cast<lanes4_l>(v) & 0x7FFFFFFFFFFFFFFFLL);
}

// The floats of v as doubles, lane by lane (exact). Four lanes at AVX2 are
// one vcvtps2pd: GCC 12 builds the generic conversion of four floats from
// two halves, the upper one through the stack.
template <typename F>
KORVAT_ALWAYS_INLINE inline auto to_doubles(const F& v) {
  if constexpr (sizeof(F) == 4 * sizeof(float)) {
#if defined(KORVAT_LEVEL_AVX2)
    return std::bit_cast<lanes4_d>(_mm256_cvtps_pd(std::bit_cast<__m128>(v)));
#else
    return __builtin_convertvector(v, lanes4_d);
#endif
  } else {
    return __builtin_convertvector(v, lanes_d);
  }
}

// Lane i of v in every lane. The lane is read as a scalar, so that the
// shuffles that take it have constant patterns (a variable two-vector
// shuffle has no single instruction below AVX-512); no arithmetic, which
// could turn a −0 into +0.
template <typename V>
KORVAT_ALWAYS_INLINE inline V lane_of(const V& v, int i) {
  const double x = reinterpret_cast<const double*>(&v)[i];
  if constexpr (lanes_in<V> == 8)
    return V{x, x, x, x, x, x, x, x};
  else
    return V{x, x, x, x};
}

// The lane numbers 0, 1, 2, … as a vector of integers L.
template <typename L>
KORVAT_ALWAYS_INLINE inline L lane_numbers() {
  if constexpr (sizeof(L) / sizeof(L{}[0]) == 8)
    return L{0, 1, 2, 3, 4, 5, 6, 7};
  else
    return L{0, 1, 2, 3};
}

// v moved up by one lane: lane j of the result is lane j − 1 of v, and
// lane 0 is lane 0 of `first`.
template <typename V>
KORVAT_ALWAYS_INLINE inline V up_one_lane(const V& first, const V& v) {
  if constexpr (lanes_in<V> == 8)
    return __builtin_shuffle(first, v, lanes_l{0, 8, 9, 10, 11, 12, 13, 14});
  else
    return __builtin_shuffle(first, v, lanes4_l{0, 4, 5, 6});
}

// v moved down by one lane: lane j of the result is lane j + 1 of v, and
// the last lane is lane 0 of `last`.
template <typename V>
KORVAT_ALWAYS_INLINE inline V down_one_lane(const V& v, const V& last) {
  if constexpr (lanes_in<V> == 8)
    return __builtin_shuffle(v, last, lanes_l{1, 2, 3, 4, 5, 6, 7, 8});
  else
    return __builtin_shuffle(v, last, lanes4_l{1, 2, 3, 4});
}

// An 8×8 transpose in registers: v[k] lane j ↔ v[j] lane k. Written out
// (no temporary arrays) so that the compiler keeps it in registers.
KORVAT_ALWAYS_INLINE inline void transpose(lanes_d& v0, lanes_d& v1, lanes_d& v2, lanes_d& v3,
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

// A 4×4 transpose in registers: v[k] lane j ↔ v[j] lane k.
KORVAT_ALWAYS_INLINE inline void transpose(lanes4_d& v0, lanes4_d& v1, lanes4_d& v2, lanes4_d& v3) {
  const lanes4_l lo2{0, 4, 2, 6}, hi2{1, 5, 3, 7}, lo4{0, 1, 4, 5}, hi4{2, 3, 6, 7};
  const lanes4_d t0 = __builtin_shuffle(v0, v1, lo2), t1 = __builtin_shuffle(v0, v1, hi2);
  const lanes4_d t2 = __builtin_shuffle(v2, v3, lo2), t3 = __builtin_shuffle(v2, v3, hi2);
  v0 = __builtin_shuffle(t0, t2, lo4);
  v2 = __builtin_shuffle(t0, t2, hi4);
  v1 = __builtin_shuffle(t1, t3, lo4);
  v3 = __builtin_shuffle(t1, t3, hi4);
}

// W fronts from W rows skewed by one per lane, W = lanes_in<V>:
// front[k] lane j = rows[j][s0 + k − j], k = 0 .. W − 1.
template <typename V>
KORVAT_ALWAYS_INLINE inline void load_fronts(const double* const* rows, int s0, V* front) {
  if constexpr (lanes_in<V> == 8) {
    V v0 = load_lanes<V>(rows[0] + s0), v1 = load_lanes<V>(rows[1] + s0 - 1),
      v2 = load_lanes<V>(rows[2] + s0 - 2), v3 = load_lanes<V>(rows[3] + s0 - 3),
      v4 = load_lanes<V>(rows[4] + s0 - 4), v5 = load_lanes<V>(rows[5] + s0 - 5),
      v6 = load_lanes<V>(rows[6] + s0 - 6), v7 = load_lanes<V>(rows[7] + s0 - 7);
    transpose(v0, v1, v2, v3, v4, v5, v6, v7);
    front[0] = v0;
    front[1] = v1;
    front[2] = v2;
    front[3] = v3;
    front[4] = v4;
    front[5] = v5;
    front[6] = v6;
    front[7] = v7;
  } else {
    V v0 = load_lanes<V>(rows[0] + s0), v1 = load_lanes<V>(rows[1] + s0 - 1),
      v2 = load_lanes<V>(rows[2] + s0 - 2), v3 = load_lanes<V>(rows[3] + s0 - 3);
    transpose(v0, v1, v2, v3);
    front[0] = v0;
    front[1] = v1;
    front[2] = v2;
    front[3] = v3;
  }
}

// The way back: rows[j][s0 + k − j] = front[k] lane j, k = 0 .. W − 1.
template <typename V>
KORVAT_ALWAYS_INLINE inline void store_fronts(const V* front, double* const* rows, int s0) {
  if constexpr (lanes_in<V> == 8) {
    V v0 = front[0], v1 = front[1], v2 = front[2], v3 = front[3], v4 = front[4], v5 = front[5],
      v6 = front[6], v7 = front[7];
    transpose(v0, v1, v2, v3, v4, v5, v6, v7);
    store_lanes(rows[0] + s0, v0);
    store_lanes(rows[1] + s0 - 1, v1);
    store_lanes(rows[2] + s0 - 2, v2);
    store_lanes(rows[3] + s0 - 3, v3);
    store_lanes(rows[4] + s0 - 4, v4);
    store_lanes(rows[5] + s0 - 5, v5);
    store_lanes(rows[6] + s0 - 6, v6);
    store_lanes(rows[7] + s0 - 7, v7);
  } else {
    V v0 = front[0], v1 = front[1], v2 = front[2], v3 = front[3];
    transpose(v0, v1, v2, v3);
    store_lanes(rows[0] + s0, v0);
    store_lanes(rows[1] + s0 - 1, v1);
    store_lanes(rows[2] + s0 - 2, v2);
    store_lanes(rows[3] + s0 - 3, v3);
  }
}

KORVAT_LEVEL_END
#endif  // KORVAT_LATTICE_LANES_INL_H
