// The front sweep's write-back (lattice/wave_fronts-inl.h): the rows of a
// train go from the scratch the sweep left them in to the cell fields, with
// the new traces and pace, zeros on every cell that is not active, and the
// maxima of the traces raised lane by lane (the sweep folds them into the
// step's at the end of its share).
// Traces, pace and maxima depend only on a cell's own values and rates, so
// they are computed here, row by row, and not on the fronts. A per-level
// file (maths/each_level.h), for levels with AVX2.
#if defined(KORVAT_LATTICE_WAVE_WRITE_BACK_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_LATTICE_WAVE_WRITE_BACK_INL_H)
#undef KORVAT_LATTICE_WAVE_WRITE_BACK_INL_H
#else
#define KORVAT_LATTICE_WAVE_WRITE_BACK_INL_H
#endif

#include <cstddef>
#include <limits>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/lanes-inl.h"
#include "lattice/wave_front_lanes-inl.h"
#include "lattice/wave_shape.h"
#include "lattice/wave_step.h"

KORVAT_LEVEL_BEGIN

using namespace wave;

// The four private maxima, one per lane; folded in lane order at the end.
struct lane_maxima {
  front_f spin, pace, bwd, fwd;
};

// Lane maxima nothing has raised yet: −∞ in every lane.
KORVAT_ALWAYS_INLINE inline lane_maxima no_lane_maxima() {
  const front_f start = front_f{} - std::numeric_limits<float>::infinity();
  return lane_maxima{start, start, start, start};
}

// The rows of one train, in row order: what the sweep leaves of each cell
// for the write-back, at SCRATCH_X0 + x of the lane's row.
struct block_scratch {
  alignas(64) double theta[BLOCKS * W][SCRATCH_ROW];
  alignas(64) double amp[BLOCKS * W][SCRATCH_ROW];
  alignas(64) double rate_a[BLOCKS * W][SCRATCH_ROW];  // amplitude rate a
  alignas(64) double rate_w[BLOCKS * W][SCRATCH_ROW];  // phase rate w
};

// Stores one row: phase and amplitude from the scratch, new traces and
// pace from the rates, zero on every inactive cell; raises the lane maxima
// with the active cells' traces. Works along the row W cells at a time.
KORVAT_ALWAYS_INLINE inline void finish_row(lattice_fields& f, int row, const block_scratch& sc,
                                            int j, const step_constants& k, lane_maxima& m) {
  const active_run run = ACTIVE_RUN[static_cast<std::size_t>(row)];
  const std::size_t first = static_cast<std::size_t>(row) * GRID;
  // The row's cells, held here: a store through a double* could otherwise
  // be any of the fields' pointers, reloaded after every store.
  double* const theta = f.theta.get() + first;
  double* const amp = f.amp.get() + first;
  float* const t_fwd = f.t_fwd.get() + first;
  float* const t_bwd = f.t_bwd.get() + first;
  float* const t_spin = f.t_spin.get() + first;
  float* const t_pace = f.t_pace.get() + first;
  const front_i lane32 = lane_numbers<front_i>();
  const front_d zero_d{};
  const front_f zero_f{};
  const front_f minus_inf = zero_f - std::numeric_limits<float>::infinity();
  for (int x0 = 0; x0 < GRID; x0 += W) {
    if (x0 + W <= run.lo || x0 > run.hi) {  // no active cell here
      store_lanes(theta + x0, zero_d);
      store_lanes(amp + x0, zero_d);
      store_lanes(t_fwd + x0, zero_f);
      store_lanes(t_bwd + x0, zero_f);
      store_lanes(t_spin + x0, zero_f);
      store_lanes(t_pace + x0, zero_f);
      continue;
    }
    const front_i x = lane32 + x0;
    const front_i act32 = (x >= run.lo) & (x <= run.hi);
    const front_l act = __builtin_convertvector(act32, front_l);  // −1 stays −1

    const front_d amp_new = act ? load_lanes<front_d>(&sc.amp[j][SCRATCH_X0 + x0]) : zero_d;
    store_lanes(amp + x0, amp_new);
    store_lanes(theta + x0, act ? load_lanes<front_d>(&sc.theta[j][SCRATCH_X0 + x0]) : zero_d);

    const front_d a = load_lanes<front_d>(&sc.rate_a[j][SCRATCH_X0 + x0]);
    const front_d w = load_lanes<front_d>(&sc.rate_w[j][SCRATCH_X0 + x0]);
    const front_d fwd = to_doubles(load_lanes<front_f>(t_fwd + x0));
    const front_d bwd = to_doubles(load_lanes<front_f>(t_bwd + x0));
    const front_d spin = to_doubles(load_lanes<front_f>(t_spin + x0));

    const front_f fwd_new =
        __builtin_convertvector(fwd * k.phi_inv + amp_new * k.one_mphi, front_f);
    // The rate's magnitude is rounded to 32 bits before it enters the
    // backward trace; that rounding is part of the definition.
    const front_d rate_mag = to_doubles(__builtin_convertvector(abs_lanes(a), front_f));
    const front_f bwd_new =
        __builtin_convertvector(rate_mag * k.one_mphi + bwd * k.phi_inv, front_f);
    const front_f spin_new =
        __builtin_convertvector(spin * k.phi_inv + abs_lanes(w) * k.one_mphi, front_f);
    const front_f pace_new = fwd_new / (bwd_new + PACE_GUARD);

    store_lanes(t_fwd + x0, act32 ? fwd_new : zero_f);
    store_lanes(t_bwd + x0, act32 ? bwd_new : zero_f);
    store_lanes(t_spin + x0, act32 ? spin_new : zero_f);
    store_lanes(t_pace + x0, act32 ? pace_new : zero_f);

    // Inactive lanes offer −∞, which never compares greater; nor does a
    // NaN, so it never enters a maximum.
    auto raise = [&] KORVAT_ALWAYS_INLINE(front_f & max, const front_f& v) {
      const front_f offer = act32 ? v : minus_inf;
      max = offer > max ? offer : max;
    };
    raise(m.spin, spin_new);
    raise(m.pace, pace_new);
    raise(m.bwd, bwd_new);
    raise(m.fwd, fwd_new);
  }
}

KORVAT_LEVEL_END
#endif  // KORVAT_LATTICE_WAVE_WRITE_BACK_INL_H
