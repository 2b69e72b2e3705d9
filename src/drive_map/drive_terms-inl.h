// The drive map's evaluation of a block of drive-shell entries, eight
// entries at a time, one per lane (see drive_map/drive_terms.h): compiled
// once per processor level by drive_map/drive_terms.cpp through
// maths/each_level.h.

#if defined(KORVAT_DRIVE_MAP_DRIVE_TERMS_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_DRIVE_MAP_DRIVE_TERMS_INL_H)
#undef KORVAT_DRIVE_MAP_DRIVE_TERMS_INL_H
#else
#define KORVAT_DRIVE_MAP_DRIVE_TERMS_INL_H
#endif

#include <bit>
#include <cstdint>

#include "drive_map/drive_terms.h"
#include "lattice/fields.h"
#include "lattice/lanes-inl.h"
#include "lattice/shells.h"
#include "maths/trig.h"
#include "readout/local_phase.h"

KORVAT_LEVEL_BEGIN

constexpr int W = maths::LANES;
constexpr int MODES = 20;  // 16 genome modes, then 4 feedback modes

// Mode constants of one block, taken from drive_params once per block.
struct mode_table {
  double code[16];   // mode codes as doubles
  bool zero_known;   // the backend's cos(+0) and cos(−0) are the same bits,
  lanes_d zero_cos;  // namely these, in every lane
};

// The argument of a genome mode with code 0 is (L − phase)·0: ±0 whenever
// L is finite. When all eight lanes are ±0 and the backend gives cos(+0)
// and cos(−0) the same bits, those bits are the lanes' cosines.
inline bool all_zero(const lanes_d& x) {
  std::uint64_t any = 0;
  for (int i = 0; i < W; ++i) any |= std::bit_cast<std::uint64_t>(x[i]) << 1;  // sign dropped
  return any == 0;
}

// One batch of up to W entries (lanes ≥ n repeat entry 0 and are dropped).
// All 20 argument vectors are written before the first cosine is taken, so
// the cosine calls read arguments stored well before and overlap each other.
KORVAT_ALWAYS_INLINE inline void write_batch(lattice_fields& f, const drive_params& p,
                                             const mode_table& t, const drive_entry* e, int n) {
  lanes_d L;
  for (int i = 0; i < W; ++i) {
    const drive_entry& d = e[i < n ? i : 0];
    L[i] = local_phase(f, p.scales, d.cell, d.azimuth, d.polar);
  }
  alignas(64) lanes_d x[MODES], c[MODES];
  for (int m = 0; m < 16; ++m) x[m] = (L - p.mode_phase[m]) * t.code[m];
  for (int j = 0; j < 4; ++j) x[16 + j] = static_cast<double>(4 + j) * L - p.fb_phase[j];

  for (int m = 0; m < MODES; ++m) {
    if (m < 16 && p.mode_code[m] == 0 && t.zero_known && all_zero(x[m]))
      c[m] = t.zero_cos;
    else
      maths::cos8(reinterpret_cast<const double*>(&x[m]), reinterpret_cast<double*>(&c[m]));
  }

  // Unrolled, so that the running sum stays in registers: at x86-64-v3,
  // where a lane vector is two registers, GCC otherwise keeps it in memory
  // across the loop and each addition waits on a store.
  lanes_d S = {};
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) S = S + c[m] * p.mode_amp[m] * MODE_SCALE;
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) S = S + c[16 + j] * p.fb_amp[j];
  for (int i = 0; i < n; ++i) f.drive_map[e[i].cell] = S[i] * static_cast<double>(e[i].weight);
}

// Entries [0, n), batch after batch.
void write_block(lattice_fields& f, const drive_params& p, const drive_entry* entries,
                 std::uint64_t n) {
  mode_table t;
  for (int m = 0; m < 16; ++m) t.code[m] = p.mode_code[m];
  const double plus = maths::cos(0.0), minus = maths::cos(-0.0);
  t.zero_known = std::bit_cast<std::uint64_t>(plus) == std::bit_cast<std::uint64_t>(minus);
  for (int i = 0; i < W; ++i) t.zero_cos[i] = plus;
  for (std::uint64_t b = 0; b < n; b += W)
    write_batch(f, p, t, entries + b, n - b < W ? static_cast<int>(n - b) : W);
}

KORVAT_LEVEL_END
#endif  // KORVAT_DRIVE_MAP_DRIVE_TERMS_INL_H
