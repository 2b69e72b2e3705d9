// The front sweep of one worker's share, the vectorised body of the wave
// step, compiled once for each processor level the step has a version for
// (lattice/wave_step.cpp includes it through maths/each_level.h, which
// defines KORVAT_LEVEL_NAMESPACE, KORVAT_LEVEL_TARGET and
// KORVAT_LEVEL_AVX512 for each inclusion). Every function is compiled for
// that level (the arithmetic is the same IEEE operations in each version,
// so all give the same bits). No include guard, on purpose; the headers it
// includes are read before the target applies, so none of their inline
// functions is built for a wider instruction set.
//
// How the sweep is vectorised
// ---------------------------
// Within a share, cell (x, row) reads this step's values of x−1, row−1 and
// row−64 and the previous step's values of x+1, row+1 and row+64. Cells on
// one front t = x + row therefore never read each other: every neighbour that
// must already be new lies on front t−1 or earlier (t−64 for row−64), every
// one that must still be old on front t+1 or later. Any order that visits the
// fronts in ascending t, and within a front in any order, reads exactly what
// the row-by-row sweep reads.
//
// A share is cut into blocks of 8 consecutive rows r0..r0+7 (the last block
// of a share may have fewer: the missing "ghost" lanes read the rows after
// the share from the border snapshot, are never stored and only serve as the
// row+1 neighbour of the share's last row). Lane j holds row r0+j; at time s
// it works on x = s − j, so one vector of 8 lanes is one front piece. Two
// consecutive blocks are swept together, the second 8 fronts behind the
// first (the same stagger continued over 16 rows), so that two independent
// chains of fronts are in flight; pairs are swept one after the other, which
// keeps every other pair's rows either finished (earlier rows) or untouched
// (later rows) while a pair runs.
//
// The lanes' values at 8 consecutive times are 8 contiguous values of each
// lane's row, skewed by one per lane: they are loaded as 8 rows and turned
// into 8 fronts by an 8×8 transpose, and the results go back the same way
// (lattice/lanes-inl.h).
// Of the six neighbours, x−1 and row−1 are the previous front's results
// (row−1 of lane 0 is row r0−1: finished, or lane 7 of the first block of
// the pair), x+1 and row+1 are the next front's old values (row+1 of lane 7
// is row r0+8, untouched in memory), row±64 are loaded. The four terms that
// read old values do not depend on the previous front and are computed one
// front ahead, off the chain that runs from front to front. A block's front
// takes its sines and cosines in two calls of maths::sin_cos8n: one for the
// two chain terms, one for the four old-value terms of the next front
// (advance_apart). With AVX-512 both blocks of a pair share those two calls
// (advance_together: a call spills every live vector, so fewer and larger
// calls leave more of the time to the sine and cosine); see
// BOTH_BLOCKS_PER_CALL.
//
// Cells that are not active
// -------------------------
// The active cells of a row are one run [lo, hi] of x. A block sweeps the
// fronts T0..T1 that hold every lane's run (lane j's at fronts lo+j .. hi+j).
// A lane that is not active at a front (outside its run, or a ghost lane)
// yields 0 as its new phase and amplitude, and before T0 the previous
// front's results are 0: a cleared cell reads as 0 to the neighbours swept
// after it (x+1, row+1), which take the previous front's results, whether it
// lies inside the window or before it. The neighbours swept before a cell
// (x−1, row−1) read its old value, from memory, which a pair writes only
// after its sweep; then every inactive cell of its rows is cleared, inside
// the window or not. So every active cell reads what the row-by-row sweep
// reads, and the final state is the same. Other pairs read a pair's rows
// only before it runs (earlier rows reading row+1 or row+64: old values) or
// after it (later rows reading row−1 or row−64: final values, 0 where
// cleared); within a pair the second block reads the first's row r0+7 from
// its previous results, the first reads row r0+8 from memory.
//
// A step fills 141,208 lane slots for its 112,931 active cells: a fifth of
// the slots fall on inactive cells, most of them by the stagger itself
// (lane j of a block idles j fronts before its run and 7 − j after it).
// Other orders do not pay: letting each lane go on to its row of the next
// plane without a break fills 140,920, starting the blocks at each plane's
// first active row 138,040. Any order that takes row − 1 from the lane
// below, one front earlier, has the same stagger.
//
// Traces, pace and maxima depend only on the cell's own values and rates, so
// they are computed row by row after the sweep from the skewed results
// (new amplitude, amplitude rate a, phase rate w) put back in row order.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/lanes-inl.h"
#include "lattice/wave_shape.h"
#include "lattice/wave_step.h"
#include "maths/remainder.h"
#include "maths/trig.h"
#if defined(KORVAT_LEVEL_AVX512)
#include <immintrin.h>

#include "maths/remainder8.h"
#endif

#if !defined(KORVAT_LEVEL_NAMESPACE)
#error "include this file through maths/each_level.h"
#endif

#pragma GCC push_options
KORVAT_LEVEL_TARGET
// The helpers of the sweep take and return 64-byte vectors, always inlined
// into it (lattice/lanes-inl.h turns GCC's ABI note about them off).
#define KORVAT_INLINE [[gnu::always_inline]] inline

namespace korvat {
namespace {
namespace KORVAT_LEVEL_NAMESPACE {

using namespace wave;
static_assert(LANES == maths::LANES && LANES == 8, "the fronts are transposed as 8×8 blocks");

// Whether both blocks of a pair share their sine/cosine calls. With
// AVX-512 a lane vector is one register and the larger calls pay; the
// narrower versions hold it in two or eight registers, spill the more live
// values a shared call keeps, and run faster with a call per block.
#if defined(KORVAT_LEVEL_AVX512)
inline constexpr bool BOTH_BLOCKS_PER_CALL = true;
#else
inline constexpr bool BOTH_BLOCKS_PER_CALL = false;
#endif

// Zeroes cells [first, first + count) in every field a step writes: all
// but drive_map.
inline void clear_cells(lattice_fields& f, std::uint32_t first, std::uint32_t count) {
  for_each_field(f, [&](auto& field) {
    if (static_cast<const void*>(&field) != &f.drive_map)
      std::memset(field.get() + first, 0, count * sizeof field[0]);
  });
}

#if defined(KORVAT_LEVEL_AVX512)
// The phase remainder of all eight lanes in one go.
KORVAT_INLINE lanes_d remainder_lanes(const lanes_d& v) {
  return std::bit_cast<lanes_d>(maths::remainder_two_pi8(std::bit_cast<__m512d>(v)));
}
#else
// The phase remainder lane by lane; the lanes are gathered into a vector
// directly, not through memory (a vector load of eight scalar stores
// would stall on the sweep's critical path).
KORVAT_INLINE lanes_d remainder_lanes(const lanes_d& v) {
  return lanes_d{maths::remainder_two_pi(v[0]), maths::remainder_two_pi(v[1]),
                 maths::remainder_two_pi(v[2]), maths::remainder_two_pi(v[3]),
                 maths::remainder_two_pi(v[4]), maths::remainder_two_pi(v[5]),
                 maths::remainder_two_pi(v[6]), maths::remainder_two_pi(v[7])};
}
#endif

// The four private maxima, one per lane; folded in lane order at the end.
struct lane_maxima {
  lanes_f spin, pace, bwd, fwd;
};

// Two blocks of 8 rows.
struct block_scratch {
  alignas(64) double theta[2 * LANES][SCRATCH_ROW];
  alignas(64) double amp[2 * LANES][SCRATCH_ROW];
  alignas(64) double rate_a[2 * LANES][SCRATCH_ROW];  // amplitude rate a
  alignas(64) double rate_w[2 * LANES][SCRATCH_ROW];  // phase rate w
};

// Stores one row: phase and amplitude from the scratch, new traces and
// pace from the rates, zero on every inactive cell; raises the lane maxima
// with the active cells' traces.
KORVAT_INLINE void finish_row(lattice_fields& f, int row, const block_scratch& sc, int j,
                              const step_constants& k, lane_maxima& m) {
  const active_run run = ACTIVE_RUN[static_cast<std::size_t>(row)];
  const std::uint32_t first = static_cast<std::uint32_t>(row) * GRID;
  const lanes_l lane{0, 1, 2, 3, 4, 5, 6, 7};
  const lanes_d zero_d{};
  const lanes_f zero_f{};
  for (int x0 = 0; x0 < GRID; x0 += LANES) {
    const std::uint32_t i = first + static_cast<std::uint32_t>(x0);
    if (x0 + LANES <= run.lo || x0 > run.hi) {  // no active cell here
      store_d(f.theta.get() + i, zero_d);
      store_d(f.amp.get() + i, zero_d);
      store_f(f.t_fwd.get() + i, zero_f);
      store_f(f.t_bwd.get() + i, zero_f);
      store_f(f.t_spin.get() + i, zero_f);
      store_f(f.t_pace.get() + i, zero_f);
      continue;
    }
    const lanes_l x = lane + x0;
    const lanes_l act = (x >= run.lo) & (x <= run.hi);
    const lanes_i act32 = __builtin_convertvector(act, lanes_i);

    const lanes_d amp_new = act ? load_d(&sc.amp[j][SCRATCH_X0 + x0]) : zero_d;
    store_d(f.amp.get() + i, amp_new);
    store_d(f.theta.get() + i, act ? load_d(&sc.theta[j][SCRATCH_X0 + x0]) : zero_d);

    const lanes_d a = load_d(&sc.rate_a[j][SCRATCH_X0 + x0]);
    const lanes_d w = load_d(&sc.rate_w[j][SCRATCH_X0 + x0]);
    const lanes_d fwd = __builtin_convertvector(load_f(f.t_fwd.get() + i), lanes_d);
    const lanes_d bwd = __builtin_convertvector(load_f(f.t_bwd.get() + i), lanes_d);
    const lanes_d spin = __builtin_convertvector(load_f(f.t_spin.get() + i), lanes_d);

    const lanes_f fwd_new =
        __builtin_convertvector(fwd * k.phi_inv + amp_new * k.one_mphi, lanes_f);
    // The rate's magnitude is rounded to 32 bits before it enters the
    // backward trace; that rounding is part of the definition.
    const lanes_d rate_mag =
        __builtin_convertvector(__builtin_convertvector(abs_d(a), lanes_f), lanes_d);
    const lanes_f bwd_new =
        __builtin_convertvector(rate_mag * k.one_mphi + bwd * k.phi_inv, lanes_f);
    const lanes_f spin_new =
        __builtin_convertvector(spin * k.phi_inv + abs_d(w) * k.one_mphi, lanes_f);
    const lanes_f pace_new = fwd_new / (bwd_new + PACE_GUARD);

    store_f(f.t_fwd.get() + i, act32 ? fwd_new : zero_f);
    store_f(f.t_bwd.get() + i, act32 ? bwd_new : zero_f);
    store_f(f.t_spin.get() + i, act32 ? spin_new : zero_f);
    store_f(f.t_pace.get() + i, act32 ? pace_new : zero_f);

    // A NaN never compares greater, so it never enters a maximum.
    m.spin = (act32 & (spin_new > m.spin)) ? spin_new : m.spin;
    m.pace = (act32 & (pace_new > m.pace)) ? pace_new : m.pace;
    m.bwd = (act32 & (bwd_new > m.bwd)) ? bwd_new : m.bwd;
    m.fwd = (act32 & (fwd_new > m.fwd)) ? fwd_new : m.fwd;
  }
}

// Rows read by a block, each from the live fields or the border snapshot.
struct block_rows {
  const double* theta[LANES];
  const double* amp[LANES];
  const double* drive[LANES];
  const double* theta_down[LANES];  // row − 64: finished
  const double* amp_down[LANES];
  const double* theta_up[LANES];  // row + 64: untouched
  const double* amp_up[LANES];
  const double* theta_below;  // row r0 − 1: finished (first block of a pair only)
  const double* amp_below;
  const double* theta_above;  // row r0 + 8: untouched
  const double* amp_above;
};

// Inputs of the 8 fronts s0 .. s0+7 of a block.
struct front_group {
  lanes_d theta[LANES], amp[LANES], drive[LANES];
  lanes_d theta_down[LANES], amp_down[LANES], theta_up[LANES], amp_up[LANES];
  lanes_d theta_below, amp_below;  // row r0−1 at x = s0 + q, in lane q
  lanes_d theta_above, amp_above;  // row r0+8 at x = s0 + q − 7, in lane q
};

// The four neighbour terms that need no result of this step's sweep
// (x+1, y+1, z+1, z−1), as products A_n·cos d and A_n·sin d.
struct old_terms {
  lanes_d u[4], v[4];
};

// One vector of 8 lanes sweeping rows r0 .. r0+7 of a share by fronts.
// Front t lives in group (t − T0) / 8, slot (t − T0) % 8. Groups are loaded
// one ahead: the old-value terms of front t+1 and the x+1 neighbour of
// front t need the next group's first fronts. Fronts up to T1 + 1 are
// loaded (x+1 of the last front).
struct lane_block {
  int r0;
  int lanes;             // rows inside the share; the others are ghost lanes
  lanes_l lo, hi;        // each lane's active run; ghost lanes have none
  int T0, T1;            // window of fronts; T0 > T1 when no lane is active
  bool below_in_memory;  // row r0−1 is read from memory (else from the block before)
  int scratch_row;       // first scratch row of lane 0
  block_rows rows;
  front_group group[2];
  lanes_d res_theta[LANES], res_amp[LANES], res_a[LANES], res_w[LANES];
  lanes_d prev_theta, prev_amp;  // the previous front's results (x−1, row−1)
  lanes_d am_ym;                 // amplitude of the y−1 neighbour of this front
  lanes_d pending_amp[4];        // amplitudes of the next front's old-value terms
  old_terms pending;             // old-value terms of the next front
};

KORVAT_INLINE bool has_fronts(const lane_block& b) { return b.T0 <= b.T1; }

// Runs, window and sources of the block at r0. The previous front's results
// start at 0: before the window every cell of the block is inactive, and
// reads as cleared.
KORVAT_INLINE void set_up_block(lane_block& b, int r0, bool below_in_memory, int scratch_row,
                                lattice_fields& f, const border_snapshot& snap, row_share share) {
  b.r0 = r0;
  b.lanes = std::clamp(share.end - r0, 0, LANES);
  b.T0 = std::numeric_limits<int>::max();
  b.T1 = std::numeric_limits<int>::min();
  for (int j = 0; j < LANES; ++j) {
    active_run run{GRID, -1};
    if (j < b.lanes) run = ACTIVE_RUN[static_cast<std::size_t>(r0 + j)];
    b.lo[j] = run.lo;
    b.hi[j] = run.hi;
    if (run.lo <= run.hi) {
      b.T0 = std::min(b.T0, run.lo + j);
      b.T1 = std::max(b.T1, run.hi + j);
    }
  }
  b.below_in_memory = below_in_memory;
  b.scratch_row = scratch_row;
  b.prev_theta = lanes_d{};
  b.prev_amp = lanes_d{};
  if (!has_fronts(b)) return;

  // The live fields inside the share, the border snapshot outside it (rows
  // another worker is advancing).
  auto source = [&](int row, const owned_array<double>& live, const owned_array<double>& border)
      __attribute__((always_inline)) {
    const bool own = share.begin <= row && row < share.end;
    return (own ? live.get() : border.get()) + static_cast<std::ptrdiff_t>(row) * GRID;
  };
  for (int j = 0; j < LANES; ++j) {
    const int row = r0 + j;
    b.rows.theta[j] = source(row, f.theta, snap.theta);
    b.rows.amp[j] = source(row, f.amp, snap.amp);
    // drive_map is never written by a step, so any row is read live.
    b.rows.drive[j] = f.drive_map.get() + static_cast<std::ptrdiff_t>(row) * GRID;
    b.rows.theta_down[j] = source(row - GRID, f.theta, snap.theta);
    b.rows.amp_down[j] = source(row - GRID, f.amp, snap.amp);
    b.rows.theta_up[j] = source(row + GRID, f.theta, snap.theta);
    b.rows.amp_up[j] = source(row + GRID, f.amp, snap.amp);
  }
  b.rows.theta_below = source(r0 - 1, f.theta, snap.theta);
  b.rows.amp_below = source(r0 - 1, f.amp, snap.amp);
  b.rows.theta_above = source(r0 + LANES, f.theta, snap.theta);
  b.rows.amp_above = source(r0 + LANES, f.amp, snap.amp);
}

KORVAT_INLINE front_group& group_of(lane_block& b, int t) {
  return b.group[((t - b.T0) / LANES) & 1];
}

KORVAT_INLINE void load_group(lane_block& b, int s0) {
  if (s0 > b.T1 + 1) return;
  front_group& g = group_of(b, s0);
  const block_rows& rows = b.rows;
  load_fronts(rows.theta, s0, g.theta);
  load_fronts(rows.amp, s0, g.amp);
  load_fronts(rows.drive, s0, g.drive);
  load_fronts(rows.theta_down, s0, g.theta_down);
  load_fronts(rows.amp_down, s0, g.amp_down);
  load_fronts(rows.theta_up, s0, g.theta_up);
  load_fronts(rows.amp_up, s0, g.amp_up);
  if (b.below_in_memory) {
    g.theta_below = load_d(rows.theta_below + s0);
    g.amp_below = load_d(rows.amp_below + s0);
  }
  g.theta_above = load_d(rows.theta_above + s0 - (LANES - 1));
  g.amp_above = load_d(rows.amp_above + s0 - (LANES - 1));
}

// Sine and cosine of n vectors of phase differences, in one call.
KORVAT_INLINE void sin_cos_terms(const lanes_d* d, lanes_d* s, lanes_d* c, int n) {
  maths::sin_cos8n(reinterpret_cast<const double*>(d), reinterpret_cast<double*>(s),
                   reinterpret_cast<double*>(c), n);
}

// Phase differences of the terms of front t that read values no front of
// this sweep writes (x+1, y+1, z+1, z−1), into d[0..3]; their amplitudes
// into b.pending_amp.
KORVAT_INLINE void old_differences(lane_block& b, int t, lanes_d* d) {
  const front_group& g = group_of(b, t);
  const front_group& g1 = group_of(b, t + 1);
  const int q = (t - b.T0) % LANES, q1 = (t + 1 - b.T0) % LANES;
  const lanes_d theta = g.theta[q];
  // x+1: the next front's old value; y+1: lane j+1 of it, and row r0+8
  // for lane 7.
  const lanes_d th_x1 = g1.theta[q1], am_x1 = g1.amp[q1];
  const lanes_l up_pick{1, 2, 3, 4, 5, 6, 7, LANES};
  const lanes_d th_y1 = __builtin_shuffle(th_x1, lane_of(g.theta_above, q), up_pick);
  d[0] = th_x1 - theta;
  d[1] = th_y1 - theta;
  d[2] = g.theta_up[q] - theta;
  d[3] = g.theta_down[q] - theta;
  b.pending_amp[0] = am_x1;
  b.pending_amp[1] = __builtin_shuffle(am_x1, lane_of(g.amp_above, q), up_pick);
  b.pending_amp[2] = g.amp_up[q];
  b.pending_amp[3] = g.amp_down[q];
}

// The products A_n·cos d and A_n·sin d of the old-value terms.
KORVAT_INLINE void old_products(lane_block& b, const lanes_d* s, const lanes_d* c) {
  for (int n = 0; n < 4; ++n) {
    b.pending.u[n] = b.pending_amp[n] * c[n];
    b.pending.v[n] = b.pending_amp[n] * s[n];
  }
}

// The old-value terms of front t of block b alone, in a sine/cosine call
// of their own.
KORVAT_INLINE void take_old_terms(lane_block& b, int t) {
  lanes_d d[4], s[4], c[4];
  old_differences(b, t, d);
  sin_cos_terms(d, s, c, 4);
  old_products(b, s, c);
}

// Loads the first two groups of block b and takes the old-value terms of
// its first front.
KORVAT_INLINE void begin_block(lane_block& b) {
  load_group(b, b.T0);
  load_group(b, b.T0 + LANES);
  take_old_terms(b, b.T0);
}

// First half of front t: loads the next group when t opens one, and puts
// the phase differences of the two terms that read this sweep's results,
// x−1 (the previous front) and y−1 (lane j−1 of it), into d[0..1]. Row
// r0−1 of lane 0 is lane `below_lane` of (below_theta, below_amp): row r0−1
// itself for the first block of a pair, lane 7 of the block before's
// previous front for the second.
KORVAT_INLINE void chain_differences(lane_block& b, int t, const lanes_d& below_theta,
                                     const lanes_d& below_amp, int below_lane, lanes_d* d) {
  const int q = (t - b.T0) % LANES;
  if (q == 0 && t > b.T0) load_group(b, t + LANES);
  const lanes_d theta = group_of(b, t).theta[q];
  const lanes_l down_pick{0,         LANES,     LANES + 1, LANES + 2,
                          LANES + 3, LANES + 4, LANES + 5, LANES + 6};
  const lanes_d th_ym =
      __builtin_shuffle(lane_of(below_theta, below_lane), b.prev_theta, down_pick);
  b.am_ym = __builtin_shuffle(lane_of(below_amp, below_lane), b.prev_amp, down_pick);
  d[0] = b.prev_theta - theta;
  d[1] = th_ym - theta;
}

// The six terms in the order x+1, x−1, y+1, y−1, z+1, z−1, added one by
// one from zero: `old` holds the four old-value products (x+1, y+1, z+1,
// z−1), the chain terms are A(x−1)·f[0] and A(y−1)·f[1], f being the cosine
// for U and the sine for V.
KORVAT_INLINE lanes_d neighbour_sum(const lanes_d* old, const lanes_d& amp_xm,
                                    const lanes_d& amp_ym, const lanes_d* f) {
  lanes_d sum = lanes_d{} + old[0];
  sum = sum + amp_xm * f[0];
  sum = sum + old[1];
  sum = sum + amp_ym * f[1];
  sum = sum + old[2];
  sum = sum + old[3];
  return sum;
}

// Second half of front t, from the sine and cosine of chain_differences'
// d: the rates, the new phase and amplitude, and the scratch rows.
KORVAT_INLINE void finish_front(lane_block& b, int t, const lanes_d* s, const lanes_d* c,
                                const step_constants& k, block_scratch& sc) {
  const int q = (t - b.T0) % LANES;
  const int s0 = t - q;
  const front_group& g = group_of(b, t);
  const lanes_d theta = g.theta[q], A = g.amp[q];
  const lanes_d zero{};

  const lanes_d U = neighbour_sum(b.pending.u, b.prev_amp, b.am_ym, c);
  const lanes_d V = neighbour_sum(b.pending.v, b.prev_amp, b.am_ym, s);

  const lanes_d a = (U * K - k.damping * A) + k.drive_gain * g.drive[q];
  // Written as a comparison, not std::max: a NaN amplitude divides by the
  // floor.
  const lanes_d divisor = A >= AMP_FLOOR ? A : zero + AMP_FLOOR;
  const lanes_d w = (V * K) / divisor + k.omega0;
  lanes_d A_new = A + DT * a;
  A_new = A_new < 0.0 ? zero : (A_new > AMP_MAX ? zero + AMP_MAX : A_new);
  const lanes_d theta_new = remainder_lanes((DT * w + theta) + PHASE_OFFSET);

  const lanes_l lane{0, 1, 2, 3, 4, 5, 6, 7};
  const lanes_l x = t - lane;
  const lanes_l act = (x >= b.lo) & (x <= b.hi);
  b.prev_theta = act ? theta_new : zero;
  b.prev_amp = act ? A_new : zero;
  b.res_theta[q] = b.prev_theta;
  b.res_amp[q] = b.prev_amp;
  b.res_a[q] = a;
  b.res_w[q] = w;

  // Slots past T1 in the last group hold earlier fronts' results; they
  // land outside every lane's run in the scratch and are never used.
  if (q == LANES - 1 || t == b.T1) {
    double* out[LANES];
    for (int j = 0; j < LANES; ++j) out[j] = &sc.theta[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_theta, out, s0);
    for (int j = 0; j < LANES; ++j) out[j] = &sc.amp[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_amp, out, s0);
    for (int j = 0; j < LANES; ++j) out[j] = &sc.rate_a[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_a, out, s0);
    for (int j = 0; j < LANES; ++j) out[j] = &sc.rate_w[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_w, out, s0);
  }
}

// Advances block b by front t on its own: one sine/cosine call for its
// chain terms, one for its next front's old-value terms.
KORVAT_INLINE void advance_block(lane_block& b, int t, const lanes_d& below_theta,
                                 const lanes_d& below_amp, int below_lane, const step_constants& k,
                                 block_scratch& sc) {
  lanes_d d[2], s[2], c[2];
  chain_differences(b, t, below_theta, below_amp, below_lane, d);
  sin_cos_terms(d, s, c, 2);
  finish_front(b, t, s, c, k, sc);
  if (t < b.T1) take_old_terms(b, t + 1);
}

// Writes the block's rows of the share back: results where active, zero
// elsewhere.
KORVAT_INLINE void finish_block(const lane_block& b, lattice_fields& f, const block_scratch& sc,
                                const step_constants& k, lane_maxima& m) {
  if (!has_fronts(b)) {
    clear_cells(f, static_cast<std::uint32_t>(b.r0) * GRID,
                static_cast<std::uint32_t>(b.lanes) * GRID);
    return;
  }
  for (int j = 0; j < b.lanes; ++j) finish_row(f, b.r0 + j, sc, b.scratch_row + j, k, m);
}

// Scratch and per-block state of a worker, kept across blocks so that
// nothing is re-initialised per front.
struct share_state {
  block_scratch sc;
  lane_block block[2];
};

// Outside its window a block's lanes are inactive: their cells are 0 to
// the front after.
KORVAT_INLINE void idle_front(lane_block& b) {
  b.prev_theta = lanes_d{};
  b.prev_amp = lanes_d{};
}

// Front n of block A and front n − 8 of block B (where each is in its
// window), each block with sine/cosine calls of its own: the narrower
// levels' way.
KORVAT_INLINE void advance_apart(lane_block& A, lane_block& B, int n, bool front_a, bool front_b,
                                 const step_constants& k, block_scratch& sc) {
  const int tb = n - LANES;
  // B first: it reads A's results of front n − 1.
  if (front_b) advance_block(B, tb, A.prev_theta, A.prev_amp, LANES - 1, k, sc);
  if (front_a) {
    const front_group& g = group_of(A, n);
    advance_block(A, n, g.theta_below, g.amp_below, (n - A.T0) % LANES, k, sc);
  } else {
    idle_front(A);
  }
}

// The same fronts with both blocks' terms in shared calls: one for the
// chain terms of both, one for the old-value terms of both next fronts
// (see BOTH_BLOCKS_PER_CALL).
KORVAT_INLINE void advance_together(lane_block& A, lane_block& B, int n, bool front_a, bool front_b,
                                    const step_constants& k, block_scratch& sc) {
  const int tb = n - LANES;
  // The chain terms of both fronts in one sine/cosine call, B's first: it
  // reads A's results of front n − 1.
  lanes_d d[4], s[4], c[4];
  const int at_a = front_b ? 2 : 0;
  if (front_b) chain_differences(B, tb, A.prev_theta, A.prev_amp, LANES - 1, d);
  if (front_a) {
    const front_group& g = group_of(A, n);
    chain_differences(A, n, g.theta_below, g.amp_below, (n - A.T0) % LANES, d + at_a);
  }
  sin_cos_terms(d, s, c, at_a + (front_a ? 2 : 0));
  if (front_b) finish_front(B, tb, s, c, k, sc);
  if (front_a) {
    finish_front(A, n, s + at_a, c + at_a, k, sc);
  } else {
    idle_front(A);
  }

  // Independent of the chains above: the next fronts' old-value terms,
  // again in one call.
  lanes_d od[8], os[8], oc[8];
  const bool next_b = front_b && tb < B.T1, next_a = front_a && n < A.T1;
  const int old_a = next_b ? 4 : 0;
  if (next_b) old_differences(B, tb + 1, od);
  if (next_a) old_differences(A, n + 1, od + old_a);
  sin_cos_terms(od, os, oc, old_a + (next_a ? 4 : 0));
  if (next_b) old_products(B, os, oc);
  if (next_a) old_products(A, os + old_a, oc + old_a);
}

// Sweeps rows r0 .. r0+15 of the share as two blocks swept together: the
// second lags the first by 8 fronts. Lane 0 of the second reads row r0+7 at
// x at its front x + 8, one after lane 7 of the first wrote it (at x + 7);
// lane 7 of the first reads row r0+8 at x at x + 7, before the second
// writes it (at x + 8). So the order of every dependent pair of cells is
// kept, and each front of the two blocks is two independent chains.
KORVAT_INLINE void sweep_pair(lattice_fields& f, int r0, row_share share,
                              const border_snapshot& snap, const step_constants& k, share_state& ws,
                              lane_maxima& m) {
  lane_block& A = ws.block[0];
  lane_block& B = ws.block[1];
  set_up_block(A, r0, true, 0, f, snap, share);
  set_up_block(B, r0 + LANES, false, LANES, f, snap, share);

  // The next pair's row+64 phases and amplitudes, drive and traces are
  // read for the first time in this step: fetch them while this pair runs,
  // a few cache lines per front (a burst would overflow the miss queue).
  const std::size_t next = static_cast<std::size_t>(r0 + 2 * LANES) * GRID;
  constexpr int LINE_D = 64 / sizeof(double), LINE_F = 64 / sizeof(float);
  constexpr int PAIR_CELLS = 2 * LANES * GRID, LINES_F = PAIR_CELLS / LINE_F;
  const bool fetch_next = next + ROWS + PAIR_CELLS <= CELLS;
  auto prefetch_next = [&](int line) __attribute__((always_inline)) {
    if (!fetch_next || line >= LINES_F) return;
    for (int half = 0; half < 2; ++half) {
      const std::size_t i = next + static_cast<std::size_t>(2 * line + half) * LINE_D;
      __builtin_prefetch(f.theta.get() + ROWS + i);
      __builtin_prefetch(f.amp.get() + ROWS + i);
      __builtin_prefetch(f.drive_map.get() + i);
    }
    const std::size_t i = next + static_cast<std::size_t>(line) * LINE_F;
    __builtin_prefetch(f.t_fwd.get() + i, 1);
    __builtin_prefetch(f.t_bwd.get() + i, 1);
    __builtin_prefetch(f.t_spin.get() + i, 1);
    __builtin_prefetch(f.t_pace.get() + i, 1);
  };

  const bool run_a = has_fronts(A), run_b = has_fronts(B);
  int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
  if (run_a) {
    begin_block(A);
    first = A.T0;
    last = A.T1;
  }
  if (run_b) {
    begin_block(B);
    first = std::min(first, B.T0 + LANES);
    last = std::max(last, B.T1 + LANES);
  }
  int line = 0;
  for (int n = first; n <= last; ++n) {
    prefetch_next(line++);
    const int tb = n - LANES;
    const bool front_b = run_b && B.T0 <= tb && tb <= B.T1;
    const bool front_a = run_a && A.T0 <= n && n <= A.T1;
    // An early continue, not an if-else: GCC then builds the narrower
    // levels' loop exactly as it builds the loop written out in place.
    if constexpr (!BOTH_BLOCKS_PER_CALL) {
      advance_apart(A, B, n, front_a, front_b, k, ws.sc);
      continue;
    }
    advance_together(A, B, n, front_a, front_b, k, ws.sc);
  }
  while (line < LINES_F) prefetch_next(line++);

  finish_block(A, f, ws.sc, k, m);
  if (B.lanes > 0) finish_block(B, f, ws.sc, k, m);
}

// The whole share, pair after pair.
// Raises `maxima` with the largest traces of the share's active cells.
void sweep_share(lattice_fields& f, row_share share, const border_snapshot& snap,
                 const step_constants& k, trace_maxima& maxima) {
  share_state ws;
  // Scratch cells no sweep writes are read (and then discarded) by
  // finish_row, and result slots past a block's last front are stored
  // unused; give them a defined value.
  std::memset(&ws, 0, sizeof ws);
  const float minus_inf = -std::numeric_limits<float>::infinity();
  const lanes_f start{minus_inf, minus_inf, minus_inf, minus_inf,
                      minus_inf, minus_inf, minus_inf, minus_inf};
  lane_maxima m{start, start, start, start};

  for (int r0 = share.begin; r0 < share.end; r0 += 2 * LANES)
    sweep_pair(f, r0, share, snap, k, ws, m);

  // Lane order differs from the cell order only for equal values, which
  // differ at most in the sign of a zero; the block the maxima are folded
  // into starts at the positive floor, so a zero never reaches it.
  for (int j = 0; j < LANES; ++j) {
    if (m.spin[j] > maxima.spin) maxima.spin = m.spin[j];
    if (m.pace[j] > maxima.pace) maxima.pace = m.pace[j];
    if (m.bwd[j] > maxima.bwd) maxima.bwd = m.bwd[j];
    if (m.fwd[j] > maxima.fwd) maxima.fwd = m.fwd[j];
  }
}

}  // namespace KORVAT_LEVEL_NAMESPACE
}  // namespace
}  // namespace korvat

#undef KORVAT_INLINE
#pragma GCC pop_options
