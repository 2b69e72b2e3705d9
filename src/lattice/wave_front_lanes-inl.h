// The front vector of a processor level with AVX2, which the front sweep
// (lattice/wave_fronts-inl.h) and its write-back
// (lattice/wave_write_back-inl.h) both work in: its lane types, the number
// of blocks in a train and how a train calls the sine and cosine, as
// measured best for the level. A per-level file (maths/each_level.h).
#if defined(KORVAT_LATTICE_WAVE_FRONT_LANES_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_LATTICE_WAVE_FRONT_LANES_INL_H)
#undef KORVAT_LATTICE_WAVE_FRONT_LANES_INL_H
#else
#define KORVAT_LATTICE_WAVE_FRONT_LANES_INL_H
#endif

#include <type_traits>

#include "lattice/lanes-inl.h"
#include "lattice/wave_shape.h"

#if !defined(KORVAT_LEVEL_AVX2)
#error "the front sweep is built only at levels with AVX2"
#endif

KORVAT_LEVEL_BEGIN

// How a train groups its sines and cosines into calls
// (lattice/wave_fronts-inl.h).
enum class sin_cos_calls { two_per_train, one_per_train };

// A front vector is one register of doubles: W lanes, the rows of a block.
// With it its lane mask and the 32-bit vectors of as many lanes; the number
// of blocks in a train and how it calls the sine and cosine, as measured
// best for the level (AVX2 on AMD Zen 3: one call a train, 5 % faster than
// two calls a block and 2 % faster than two a train; three or four blocks
// in flight, 2 to 3 % slower than two).
#if defined(KORVAT_LEVEL_AVX512)
inline constexpr int W = 8;
inline constexpr sin_cos_calls CALLS = sin_cos_calls::two_per_train;
#else
inline constexpr int W = 4;
inline constexpr sin_cos_calls CALLS = sin_cos_calls::one_per_train;
#endif
inline constexpr int BLOCKS = 2;
using front_d = std::conditional_t<W == 8, lanes_d, lanes4_d>;
using front_l = std::conditional_t<W == 8, lanes_l, lanes4_l>;
using front_f = std::conditional_t<W == 8, lanes_f, lanes4_f>;
using front_i = std::conditional_t<W == 8, lanes_i, lanes4_i>;
static_assert(lanes_in<front_d> == W && W <= wave::MAX_FRONT_LANES && wave::SCRATCH_ROW % W == 0);

KORVAT_LEVEL_END
#endif  // KORVAT_LATTICE_WAVE_FRONT_LANES_INL_H
