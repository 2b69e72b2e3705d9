// The front sweep of one worker's share, the vectorised body of the wave
// step at each processor level with AVX2 (x86-64-v3 and v4; below v3 the
// step sweeps row by row, lattice/wave_rows-inl.h). A per-level file
// (maths/each_level.h), read through lattice/wave_sweep-inl.h.
//
// sweep_share(f, share, snap, k, maxima) advances rows [share.begin,
// share.end) of f by one step in place and leaves every field of them with
// the bits the row-by-row sweep gives (the same IEEE operations on the same
// values, 0 on every cell that is not active); it reads rows outside the
// share only from snap, the border snapshot, writes only the share's rows,
// and raises maxima with the largest traces of the share's active cells.
// Other workers sweep their shares at the same time.
//
// Terms
// -----
//   block      W consecutive rows r0 .. r0+W−1 of a share, one per lane of
//              a vector of W doubles (W = 8 with AVX-512, 4 with AVX2);
//   front      front t of a block: the cell x = t − j of each lane j's row,
//              one vector; fronts are swept in ascending t;
//   window     a block's fronts T0 .. T1 that hold every lane's active run;
//              the block sweeps no front outside it;
//   group      W consecutive fronts s0 .. s0+W−1 of a block, loaded
//              together by one W×W transpose of W skewed rows;
//   slot       front t's place in its group, (t − T0) mod W;
//   train      BLOCKS consecutive blocks swept together, block i W·i fronts
//              behind block 0, so that BLOCKS chains of fronts are in flight;
//   ghost lane a lane of the share's last block past the share's end: it
//              reads its row from the border snapshot, is never stored and
//              only serves as the row+1 neighbour of the share's last row;
//   chain term one of the two neighbour terms (x−1, row−1) that read the
//              previous front's results, so each front waits on the last;
//   old-value term
//              one of the four (x+1, row+1, row+64, row−64) that read values
//              no front of this sweep writes, taken one front ahead, off the
//              chain;
//   scratch    a train's results in row order, which the write-back
//              (lattice/wave_write_back-inl.h) stores into the fields.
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
// A front vector has W lanes, as many doubles as one vector register holds:
// W = 8 with AVX-512, 4 with AVX2 (front_d). A share is cut into blocks
// of W consecutive rows r0..r0+W−1 (the last block of a share may have
// fewer, and ghost lanes for the rest). Lane j holds row r0+j; at time s
// it works on x = s − j, so one vector of W lanes is one front piece.
// BLOCKS consecutive blocks form a train, swept together, each W fronts
// behind the one before (the same stagger continued over BLOCKS·W rows),
// so that BLOCKS independent chains of fronts are in flight; trains are
// swept one after the other, which keeps every other train's rows either
// finished (earlier rows) or untouched (later rows) while a train runs.
//
// The lanes' values at W consecutive times are W contiguous values of each
// lane's row, skewed by one per lane: they are loaded as W rows and turned
// into W fronts by a W×W transpose, and the results go back the same way
// (lattice/lanes-inl.h).
// Of the six neighbours, x−1 and row−1 are the previous front's results
// (row−1 of lane 0 is row r0−1: finished, or the last lane of the block
// before in the train), x+1 and row+1 are the next front's old values
// (row+1 of the last lane is row r0+W, untouched in memory), row±64 are
// loaded. The four terms that read old values do not depend on the previous
// front and are computed one front ahead, off the chain that runs from
// front to front. A call spills every live vector, so fewer and larger
// calls leave more of the time to the sine and cosine; how a train groups
// its sines and cosines into calls is each level's choice (CALLS):
//   two_per_train  one call for the chain terms of all blocks of the train,
//                  then one for the four old-value terms of every block's
//                  next front (advance_together);
//   one_per_train  one call for both (advance_merged): both are ready as
//                  soon as the previous fronts are done.
// (Two calls for each block on its own were slower at every level.)
// The calls are maths::sin_cos8n with AVX-512 and maths::sin_cos4n,
// SLEEF's four-wide form taken directly, with AVX2.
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
// (x−1, row−1) read its old value, from memory, which a train writes only
// after its sweep; then every inactive cell of its rows is cleared, inside
// the window or not. So every active cell reads what the row-by-row sweep
// reads, and the final state is the same. Other trains read a train's rows
// only before it runs (earlier rows reading row+1 or row+64: old values) or
// after it (later rows reading row−1 or row−64: final values, 0 where
// cleared); within a train a block reads the last row of the block before
// from that block's previous results, and the first row of the block after
// from memory.
//
// A step fills 141,208 lane slots for its 112,931 active cells with 8-row
// blocks: a fifth of the slots fall on inactive cells, most of them by the
// stagger itself (lane j of a block idles j fronts before its run and
// W − 1 − j after it). 4-row blocks, with a stagger of 3, fill 125,060:
// a tenth. Other orders do not pay: letting each lane go on to its row
// of the next plane without a break fills 140,920 with 8-row blocks,
// starting the blocks at each plane's first active row 138,040. Any order
// that takes row − 1 from the lane below, one front earlier, has the same
// stagger.
//
// Traces, pace and maxima depend only on the cell's own values and rates, so
// they are computed row by row after the sweep, by the write-back, from the
// skewed results (new amplitude, amplitude rate a, phase rate w) put back
// in row order in the scratch.

#if defined(KORVAT_LATTICE_WAVE_FRONTS_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_LATTICE_WAVE_FRONTS_INL_H)
#undef KORVAT_LATTICE_WAVE_FRONTS_INL_H
#else
#define KORVAT_LATTICE_WAVE_FRONTS_INL_H
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <immintrin.h>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/lanes-inl.h"
#include "lattice/wave_front_lanes-inl.h"
#include "lattice/wave_shape.h"
#include "lattice/wave_step.h"
#include "lattice/wave_write_back-inl.h"
#include "maths/remainder.h"
#include "maths/remainder4.h"
#include "maths/remainder8.h"
#include "maths/trig.h"

KORVAT_LEVEL_BEGIN

using namespace wave;

// What this version is (wave_sweep_name).
inline constexpr wave::sweep_shape SWEEP_SHAPE{
    W, BLOCKS, CALLS == sin_cos_calls::two_per_train ? "two calls a train" : "one call a train",
    W == 4 ? "maths::sin_cos4n" : "maths::sin_cos8n"};

// The phase remainder of a front, every lane bit for bit
// maths::remainder_two_pi.
KORVAT_ALWAYS_INLINE inline front_d remainder_lanes(const front_d& v) {
#if defined(KORVAT_LEVEL_AVX512)
  return std::bit_cast<front_d>(maths::remainder_two_pi8(std::bit_cast<__m512d>(v)));
#else
  return std::bit_cast<front_d>(maths::remainder_two_pi4(std::bit_cast<__m256d>(v)));
#endif
}

// Sine and cosine of n fronts of phase differences, in one call.
KORVAT_ALWAYS_INLINE inline void sin_cos_terms(const front_d* d, front_d* s, front_d* c, int n) {
  const double* x = reinterpret_cast<const double*>(d);
  double* sin = reinterpret_cast<double*>(s);
  double* cos = reinterpret_cast<double*>(c);
  if constexpr (W == 4)
    maths::sin_cos4n(x, sin, cos, n);
  else
    maths::sin_cos8n(x, sin, cos, n);
}

// Rows read by a block, each from the live fields or the border snapshot.
struct block_rows {
  const double* theta[W];
  const double* amp[W];
  const double* drive[W];
  const double* theta_down[W];  // row − 64: finished
  const double* amp_down[W];
  const double* theta_up[W];  // row + 64: untouched
  const double* amp_up[W];
  const double* theta_below;  // row r0 − 1: finished (first block of a train only)
  const double* amp_below;
  const double* theta_above;  // row r0 + W: untouched
  const double* amp_above;
};

// Inputs of the W fronts s0 .. s0+W−1 of a block.
struct front_group {
  front_d theta[W], amp[W], drive[W];
  front_d theta_down[W], amp_down[W], theta_up[W], amp_up[W];
  front_d theta_below, amp_below;  // row r0−1 at x = s0 + q, in lane q
  front_d theta_above, amp_above;  // row r0+W at x = s0 + q − (W−1), in lane q
};

// The four neighbour terms that need no result of this step's sweep
// (x+1, y+1, z+1, z−1), as products A_n·cos d and A_n·sin d.
struct old_terms {
  front_d u[4], v[4];
};

// One vector of W lanes sweeping rows r0 .. r0+W−1 of a share by fronts.
// Front t lives in group (t − T0) / W, slot (t − T0) % W. Groups are loaded
// one ahead: the old-value terms of front t+1 and the x+1 neighbour of
// front t need the next group's first fronts. Fronts up to T1 + 1 are
// loaded (x+1 of the last front).
struct lane_block {
  int r0;
  int lanes;             // rows inside the share; the others are ghost lanes
  front_l lo, hi;        // each lane's active run; ghost lanes have none
  int T0, T1;            // window of fronts; T0 > T1 when no lane is active
  bool below_in_memory;  // row r0−1 is read from memory (else from the block before)
  int scratch_row;       // first scratch row of lane 0
  block_rows rows;
  front_group group[2];
  front_d res_theta[W], res_amp[W], res_a[W], res_w[W];
  front_d prev_theta, prev_amp;  // the previous front's results (x−1, row−1)
  front_d am_ym;                 // amplitude of the y−1 neighbour of this front
  front_d pending_amp[4];        // amplitudes of the next front's old-value terms
  old_terms pending;             // old-value terms of the next front
};

KORVAT_ALWAYS_INLINE inline bool has_fronts(const lane_block& b) { return b.T0 <= b.T1; }

// Runs, window and sources of the block at r0. The previous front's results
// start at 0: before the window every cell of the block is inactive, and
// reads as cleared.
KORVAT_ALWAYS_INLINE inline void set_up_block(lane_block& b, int r0, bool below_in_memory,
                                              int scratch_row, lattice_fields& f,
                                              const border_snapshot& snap, row_share share) {
  b.r0 = r0;
  b.lanes = std::clamp(share.end - r0, 0, W);
  b.T0 = std::numeric_limits<int>::max();
  b.T1 = std::numeric_limits<int>::min();
  for (int j = 0; j < W; ++j) {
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
  b.prev_theta = front_d{};
  b.prev_amp = front_d{};
  if (!has_fronts(b)) return;

  // The live fields inside the share, the border snapshot outside it (rows
  // another worker is advancing).
  auto source = [&] KORVAT_ALWAYS_INLINE(int row, const owned_array<double>& live,
                                         const owned_array<double>& border) {
    const bool own = share.begin <= row && row < share.end;
    return (own ? live.get() : border.get()) + static_cast<std::ptrdiff_t>(row) * GRID;
  };
  for (int j = 0; j < W; ++j) {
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
  b.rows.theta_above = source(r0 + W, f.theta, snap.theta);
  b.rows.amp_above = source(r0 + W, f.amp, snap.amp);
}

// Group and slot of front t ≥ T0; unsigned, so that they are a shift and a
// mask.
KORVAT_ALWAYS_INLINE inline front_group& group_of(lane_block& b, int t) {
  return b.group[(static_cast<unsigned>(t - b.T0) / W) & 1];
}
KORVAT_ALWAYS_INLINE inline int slot_of(const lane_block& b, int t) {
  return static_cast<int>(static_cast<unsigned>(t - b.T0) % W);
}

KORVAT_ALWAYS_INLINE inline void load_group(lane_block& b, int s0) {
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
    g.theta_below = load_lanes<front_d>(rows.theta_below + s0);
    g.amp_below = load_lanes<front_d>(rows.amp_below + s0);
  }
  g.theta_above = load_lanes<front_d>(rows.theta_above + s0 - (W - 1));
  g.amp_above = load_lanes<front_d>(rows.amp_above + s0 - (W - 1));
}

// Phase differences of the terms of front t that read values no front of
// this sweep writes (x+1, y+1, z+1, z−1), into d[0..3]; their amplitudes
// into b.pending_amp.
KORVAT_ALWAYS_INLINE inline void old_differences(lane_block& b, int t, front_d* d) {
  const front_group& g = group_of(b, t);
  const front_group& g1 = group_of(b, t + 1);
  const int q = slot_of(b, t), q1 = slot_of(b, t + 1);
  const front_d theta = g.theta[q];
  // x+1: the next front's old value; y+1: lane j+1 of it, and row r0+W
  // for the last lane.
  const front_d th_x1 = g1.theta[q1], am_x1 = g1.amp[q1];
  const front_d th_y1 = down_one_lane(th_x1, lane_of(g.theta_above, q));
  d[0] = th_x1 - theta;
  d[1] = th_y1 - theta;
  d[2] = g.theta_up[q] - theta;
  d[3] = g.theta_down[q] - theta;
  b.pending_amp[0] = am_x1;
  b.pending_amp[1] = down_one_lane(am_x1, lane_of(g.amp_above, q));
  b.pending_amp[2] = g.amp_up[q];
  b.pending_amp[3] = g.amp_down[q];
}

// The products A_n·cos d and A_n·sin d of the old-value terms.
KORVAT_ALWAYS_INLINE inline void old_products(lane_block& b, const front_d* s, const front_d* c) {
  for (int n = 0; n < 4; ++n) {
    b.pending.u[n] = b.pending_amp[n] * c[n];
    b.pending.v[n] = b.pending_amp[n] * s[n];
  }
}

// The old-value terms of front t of block b alone, in a sine/cosine call
// of their own.
KORVAT_ALWAYS_INLINE inline void take_old_terms(lane_block& b, int t) {
  front_d d[4], s[4], c[4];
  old_differences(b, t, d);
  sin_cos_terms(d, s, c, 4);
  old_products(b, s, c);
}

// Loads the first two groups of block b and takes the old-value terms of
// its first front.
KORVAT_ALWAYS_INLINE inline void begin_block(lane_block& b) {
  load_group(b, b.T0);
  load_group(b, b.T0 + W);
  take_old_terms(b, b.T0);
}

// First half of front t: loads the next group when t opens one, and puts
// the phase differences of the two terms that read this sweep's results,
// x−1 (the previous front) and y−1 (lane j−1 of it), into d[0..1]. Row
// r0−1 of lane 0 is lane `below_lane` of (below_theta, below_amp): row r0−1
// itself for the first block of a train, the last lane of the block
// before's previous front for the others.
KORVAT_ALWAYS_INLINE inline void chain_differences(lane_block& b, int t, const front_d& below_theta,
                                                   const front_d& below_amp, int below_lane,
                                                   front_d* d) {
  const int q = slot_of(b, t);
  if (q == 0 && t > b.T0) load_group(b, t + W);
  const front_d theta = group_of(b, t).theta[q];
  const front_d th_ym = up_one_lane(lane_of(below_theta, below_lane), b.prev_theta);
  b.am_ym = up_one_lane(lane_of(below_amp, below_lane), b.prev_amp);
  d[0] = b.prev_theta - theta;
  d[1] = th_ym - theta;
}

// The six terms in the order x+1, x−1, y+1, y−1, z+1, z−1, added one by
// one from zero: `old` holds the four old-value products (x+1, y+1, z+1,
// z−1), the chain terms are A(x−1)·f[0] and A(y−1)·f[1], f being the cosine
// for U and the sine for V.
KORVAT_ALWAYS_INLINE inline front_d neighbour_sum(const front_d* old, const front_d& amp_xm,
                                                  const front_d& amp_ym, const front_d* f) {
  front_d sum = front_d{} + old[0];
  sum = sum + amp_xm * f[0];
  sum = sum + old[1];
  sum = sum + amp_ym * f[1];
  sum = sum + old[2];
  sum = sum + old[3];
  return sum;
}

// Second half of front t, from the sine and cosine of chain_differences'
// d: the rates, the new phase and amplitude, and the scratch rows.
KORVAT_ALWAYS_INLINE inline void finish_front(lane_block& b, int t, const front_d* s,
                                              const front_d* c, const step_constants& k,
                                              block_scratch& sc) {
  const int q = slot_of(b, t);
  const int s0 = t - q;
  const front_group& g = group_of(b, t);
  const front_d theta = g.theta[q], A = g.amp[q];
  const front_d zero{};

  const front_d U = neighbour_sum(b.pending.u, b.prev_amp, b.am_ym, c);
  const front_d V = neighbour_sum(b.pending.v, b.prev_amp, b.am_ym, s);

  const front_d a = (U * K - k.damping * A) + k.drive_gain * g.drive[q];
  // Written as a comparison, not std::max: a NaN amplitude divides by the
  // floor.
  const front_d divisor = A >= AMP_FLOOR ? A : zero + AMP_FLOOR;
  const front_d w = (V * K) / divisor + k.omega0;
  front_d A_new = A + DT * a;
  A_new = A_new < 0.0 ? zero : (A_new > AMP_MAX ? zero + AMP_MAX : A_new);
  const front_d theta_new = remainder_lanes((DT * w + theta) + PHASE_OFFSET);

  const front_l x = t - lane_numbers<front_l>();
  const front_l act = (x >= b.lo) & (x <= b.hi);
  b.prev_theta = act ? theta_new : zero;
  b.prev_amp = act ? A_new : zero;
  b.res_theta[q] = b.prev_theta;
  b.res_amp[q] = b.prev_amp;
  b.res_a[q] = a;
  b.res_w[q] = w;

  // Slots past T1 in the last group hold earlier fronts' results; they
  // land outside every lane's run in the scratch and are never used.
  if (q == W - 1 || t == b.T1) {
    double* out[W];
    for (int j = 0; j < W; ++j) out[j] = &sc.theta[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_theta, out, s0);
    for (int j = 0; j < W; ++j) out[j] = &sc.amp[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_amp, out, s0);
    for (int j = 0; j < W; ++j) out[j] = &sc.rate_a[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_a, out, s0);
    for (int j = 0; j < W; ++j) out[j] = &sc.rate_w[b.scratch_row + j][SCRATCH_X0];
    store_fronts(b.res_w, out, s0);
  }
}

// Writes the block's rows of the share back: results where active, zero
// elsewhere.
KORVAT_ALWAYS_INLINE inline void finish_block(const lane_block& b, lattice_fields& f,
                                              const block_scratch& sc, const step_constants& k,
                                              lane_maxima& m) {
  if (!has_fronts(b)) {
    clear_step_fields(f, static_cast<std::uint32_t>(b.r0) * GRID,
                      static_cast<std::uint32_t>(b.lanes) * GRID);
    return;
  }
  for (int j = 0; j < b.lanes; ++j) finish_row(f, b.r0 + j, sc, b.scratch_row + j, k, m);
}

// Scratch and per-block state of a worker, kept across trains so that
// nothing is re-initialised per front.
struct share_state {
  block_scratch sc;
  lane_block block[BLOCKS];
};

// Outside its window a block's lanes are inactive: their cells are 0 to
// the front after.
KORVAT_ALWAYS_INLINE inline void idle_front(lane_block& b) {
  b.prev_theta = front_d{};
  b.prev_amp = front_d{};
}

// Calls f(std::integral_constant<int, i>{}) for each block i of a train,
// 0 .. BLOCKS − 1 in order, written out by the compiler, so that each block
// is its own code; f uses its argument as the constant i.
template <typename F>
KORVAT_ALWAYS_INLINE inline void for_each_block(F&& f) {
  [&]<int... i> KORVAT_ALWAYS_INLINE(std::integer_sequence<int, i...>) {
    (f(std::integral_constant<int, i>{}), ...);
  }
  (std::make_integer_sequence<int, BLOCKS>{});
}

// The same from the last block to block 0: where each block reads what the
// block before it had at the previous front, before that block moves on.
template <typename F>
KORVAT_ALWAYS_INLINE inline void for_each_block_last_first(F&& f) {
  [&]<int... i> KORVAT_ALWAYS_INLINE(std::integer_sequence<int, i...>) {
    (f(std::integral_constant<int, BLOCKS - 1 - i>{}), ...);
  }
  (std::make_integer_sequence<int, BLOCKS>{});
}

// Which blocks of a train have a front at step n of the train: block i
// works on front n − i·W.
struct train_fronts {
  bool in_window[BLOCKS];
};

// The phase differences of the chain terms of every block's front of train
// step n, into d, the last block's first (each reads the previous results
// of the one before); block i's start at d[at[i]]. Returns how many fronts
// of differences there are.
KORVAT_ALWAYS_INLINE inline int train_chain_differences(share_state& ws, int n,
                                                        const train_fronts& on, front_d* d,
                                                        int* at) {
  int terms = 0;
  for_each_block_last_first([&] KORVAT_ALWAYS_INLINE(auto i) {
    lane_block& b = ws.block[i];
    const int t = n - i * W;
    at[i] = terms;
    if (!on.in_window[i]) return;
    if constexpr (i > 0) {
      const lane_block& before = ws.block[i - 1];
      chain_differences(b, t, before.prev_theta, before.prev_amp, W - 1, d + terms);
    } else {
      const front_group& g = group_of(b, t);
      chain_differences(b, t, g.theta_below, g.amp_below, slot_of(b, t), d + terms);
    }
    terms += 2;
  });
  return terms;
}

// The phase differences of the old-value terms of every block's next front,
// into d from d[terms] on; next[i] says whether block i has a next front,
// whose differences start at d[at[i]]. Returns the new count.
KORVAT_ALWAYS_INLINE inline int train_old_differences(share_state& ws, int n,
                                                      const train_fronts& on, front_d* d, int terms,
                                                      int* at, bool* next) {
  for_each_block_last_first([&] KORVAT_ALWAYS_INLINE(auto i) {
    lane_block& b = ws.block[i];
    const int t = n - i * W;
    next[i] = on.in_window[i] && t < b.T1;
    at[i] = terms;
    if (next[i]) {
      old_differences(b, t + 1, d + terms);
      terms += 4;
    }
  });
  return terms;
}

// Finishes every block's front of train step n from the sines and cosines
// of its chain terms, at s[at[i]] and c[at[i]].
KORVAT_ALWAYS_INLINE inline void train_finish_fronts(share_state& ws, int n, const train_fronts& on,
                                                     const front_d* s, const front_d* c,
                                                     const int* at, const step_constants& k) {
  for_each_block_last_first([&] KORVAT_ALWAYS_INLINE(auto i) {
    lane_block& b = ws.block[i];
    if (on.in_window[i])
      finish_front(b, n - i * W, s + at[i], c + at[i], k, ws.sc);
    else if constexpr (i < BLOCKS - 1)
      idle_front(b);  // the block after reads it
  });
}

// The products of every block's next-front old-value terms from their sines
// and cosines, at s[at[i]] and c[at[i]].
KORVAT_ALWAYS_INLINE inline void train_old_products(share_state& ws, const bool* next,
                                                    const front_d* s, const front_d* c,
                                                    const int* at) {
  for_each_block_last_first([&] KORVAT_ALWAYS_INLINE(auto i) {
    if (next[i]) old_products(ws.block[i], s + at[i], c + at[i]);
  });
}

// The same fronts with all blocks' terms in shared calls: one for the chain
// terms of all, then one for the old-value terms of all next fronts.
KORVAT_ALWAYS_INLINE inline void advance_together(share_state& ws, int n, const train_fronts& on,
                                                  const step_constants& k) {
  front_d d[2 * BLOCKS], s[2 * BLOCKS], c[2 * BLOCKS];
  int at[BLOCKS];
  sin_cos_terms(d, s, c, train_chain_differences(ws, n, on, d, at));
  train_finish_fronts(ws, n, on, s, c, at, k);

  // Independent of the chains above.
  front_d od[4 * BLOCKS], os[4 * BLOCKS], oc[4 * BLOCKS];
  bool next[BLOCKS];
  sin_cos_terms(od, os, oc, train_old_differences(ws, n, on, od, 0, at, next));
  train_old_products(ws, next, os, oc, at);
}

// The same fronts with all their sines and cosines in one call: the chain
// terms of every block's front and the old-value terms of every block's
// next front.
KORVAT_ALWAYS_INLINE inline void advance_merged(share_state& ws, int n, const train_fronts& on,
                                                const step_constants& k) {
  front_d d[6 * BLOCKS], s[6 * BLOCKS], c[6 * BLOCKS];
  int chain_at[BLOCKS], old_at[BLOCKS];
  bool next[BLOCKS];
  const int chain = train_chain_differences(ws, n, on, d, chain_at);
  sin_cos_terms(d, s, c, train_old_differences(ws, n, on, d, chain, old_at, next));
  train_finish_fronts(ws, n, on, s, c, chain_at, k);
  // After the fronts, which still read the pending terms they replace.
  train_old_products(ws, next, s, c, old_at);
}

// Sweeps rows r0 .. r0+BLOCKS·W−1 of the share as one train: block i lags
// block 0 by i·W fronts. The first lane of block i reads the last row of
// block i − 1 at x at its front x + i·W, one after the last lane of block
// i − 1 wrote it (at x + i·W − 1); the last lane of block i − 1 reads the
// first row of block i at x at x + i·W − 1, before block i writes it (at
// x + i·W). So the order of every dependent pair of cells is kept, and each
// step of the train is BLOCKS independent chains.
KORVAT_ALWAYS_INLINE inline void sweep_train(lattice_fields& f, int r0, row_share share,
                                             const border_snapshot& snap, const step_constants& k,
                                             share_state& ws, lane_maxima& m) {
  for_each_block([&] KORVAT_ALWAYS_INLINE(auto i) {
    set_up_block(ws.block[i], r0 + i * W, i == 0, i * W, f, snap, share);
  });

  // The next train's row+64 phases and amplitudes, drive and traces are
  // read for the first time in this step: fetch them while this train
  // runs, a few cache lines per front (a burst would overflow the miss
  // queue).
  const std::size_t next = static_cast<std::size_t>(r0 + BLOCKS * W) * GRID;
  constexpr int LINE_D = 64 / sizeof(double), LINE_F = 64 / sizeof(float);
  constexpr int TRAIN_CELLS = BLOCKS * W * GRID, LINES_F = TRAIN_CELLS / LINE_F;
  const bool fetch_next = next + ROWS + TRAIN_CELLS <= CELLS;
  auto prefetch_next = [&] KORVAT_ALWAYS_INLINE(int line) {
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

  bool runs[BLOCKS];
  int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
  for_each_block([&] KORVAT_ALWAYS_INLINE(auto i) {
    lane_block& b = ws.block[i];
    runs[i] = has_fronts(b);
    if (!runs[i]) return;
    begin_block(b);
    first = std::min(first, b.T0 + i * W);
    last = std::max(last, b.T1 + i * W);
  });
  int line = 0;
  for (int n = first; n <= last; ++n) {
    prefetch_next(line++);
    train_fronts on;
    for_each_block([&] KORVAT_ALWAYS_INLINE(auto i) {
      const int t = n - i * W;
      on.in_window[i] = runs[i] && ws.block[i].T0 <= t && t <= ws.block[i].T1;
    });
    if constexpr (CALLS == sin_cos_calls::two_per_train)
      advance_together(ws, n, on, k);
    else
      advance_merged(ws, n, on, k);
  }
  while (line < LINES_F) prefetch_next(line++);

  for_each_block([&] KORVAT_ALWAYS_INLINE(auto i) {
    // The first block of a train always has rows of the share.
    if (i == 0 || ws.block[i].lanes > 0) finish_block(ws.block[i], f, ws.sc, k, m);
  });
}

// The whole share, train after train.
// Raises `maxima` with the largest traces of the share's active cells.
void sweep_share(lattice_fields& f, row_share share, const border_snapshot& snap,
                 const step_constants& k, trace_maxima& maxima) {
  share_state ws;
  // Scratch cells no sweep writes are read (and then discarded) by
  // finish_row, and result slots past a block's last front are stored
  // unused; give them a defined value.
  std::memset(&ws, 0, sizeof ws);
  lane_maxima m = no_lane_maxima();
  for (int r0 = share.begin; r0 < share.end; r0 += BLOCKS * W)
    sweep_train(f, r0, share, snap, k, ws, m);

  // The lanes' maxima into the step's. Lane order differs from the cell
  // order only for equal values, which differ at most in the sign of a
  // zero; the block the maxima are folded into starts at the positive
  // floor, so a zero never reaches it.
  for (int j = 0; j < W; ++j) {
    if (m.spin[j] > maxima.spin) maxima.spin = m.spin[j];
    if (m.pace[j] > maxima.pace) maxima.pace = m.pace[j];
    if (m.bwd[j] > maxima.bwd) maxima.bwd = m.bwd[j];
    if (m.fwd[j] > maxima.fwd) maxima.fwd = m.fwd[j];
  }
}

KORVAT_LEVEL_END
#endif  // KORVAT_LATTICE_WAVE_FRONTS_INL_H
