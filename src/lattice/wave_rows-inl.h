// The sweep of one worker's share row by row and cell by cell, the version
// of the wave step for processors below x86-64-v3 (read through
// lattice/wave_sweep-inl.h, with the macros of maths/each_level.h). There
// the sine and cosine are scalar calls in any case, and the front sweep's
// eight-lane vectors, built from SSE2 registers, cost more than they save:
// measured on AMD Zen 3 with the level forced, the front sweep took 0.9×
// the straightforward step's time and this one takes a third of it (the
// straightforward step spends its time in std::fmod and in its per-neighbour
// index arithmetic).
//
// It is the in-place sweep itself: rows ascending, x ascending, each active
// cell reading its x−1 and same-share y−1, z−1 neighbours after their update
// and the others before theirs. A row's inactive cells before its run are
// cleared before the run is swept (the first active cell reads its x−1 as
// 0), those after it once the run is done (the last active cell reads its
// x+1 as it was), as the cell-by-cell order has it.

#if defined(KORVAT_LATTICE_WAVE_ROWS_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_LATTICE_WAVE_ROWS_INL_H)
#undef KORVAT_LATTICE_WAVE_ROWS_INL_H
#else
#define KORVAT_LATTICE_WAVE_ROWS_INL_H
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/wave_shape.h"
#include "lattice/wave_step.h"
#include "maths/remainder.h"
#include "maths/trig.h"

KORVAT_LEVEL_BEGIN

using namespace wave;

// What this version is (wave_sweep_name).
inline constexpr wave::sweep_shape SWEEP_SHAPE{0, 0, "six calls a cell", "maths::sin_cos"};

// Raises *max with v; a NaN never compares greater, so it never enters.
inline void raise(float& max, float v) {
  if (v > max) max = v;
}

// The whole share, row after row.
// Raises `maxima` with the largest traces of the share's active cells.
void sweep_share(lattice_fields& f, row_share share, const border_snapshot& snap,
                 const step_constants& k, trace_maxima& maxima) {
  const float minus_inf = -std::numeric_limits<float>::infinity();
  trace_maxima mine{minus_inf, minus_inf, minus_inf, minus_inf};
  for (int row = share.begin; row < share.end; ++row) {
    const active_run run = ACTIVE_RUN[static_cast<std::size_t>(row)];
    const std::uint32_t first = static_cast<std::uint32_t>(row) * GRID;
    if (run.lo > run.hi) {
      clear_step_fields(f, first, GRID);
      continue;
    }
    clear_step_fields(f, first, static_cast<std::uint32_t>(run.lo));

    // The neighbour rows, from the live fields inside the share and from
    // the border snapshot outside it, in the order x+1, x−1, y+1, y−1,
    // z+1, z−1 (the x neighbours lie in this row).
    const double* theta_of[6];
    const double* amp_of[6];
    const int row_of[6] = {row, row, row + 1, row - 1, row + GRID, row - GRID};
    const int x_offset[6] = {1, -1, 0, 0, 0, 0};
    for (int n = 0; n < 6; ++n) {
      const bool own = share.begin <= row_of[n] && row_of[n] < share.end;
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row_of[n]) * GRID + x_offset[n];
      theta_of[n] = (own ? f.theta.get() : snap.theta.get()) + at;
      amp_of[n] = (own ? f.amp.get() : snap.amp.get()) + at;
    }

    for (int x = run.lo; x <= run.hi; ++x) {
      const std::uint32_t i = first + static_cast<std::uint32_t>(x);
      const double theta = f.theta[i], A = f.amp[i];
      double U = 0.0, V = 0.0;
      for (int n = 0; n < 6; ++n) {
        double s, c;
        maths::sin_cos(theta_of[n][x] - theta, &s, &c);
        U = U + amp_of[n][x] * c;
        V = V + amp_of[n][x] * s;
      }
      const double a = (U * K - k.damping * A) + k.drive_gain * f.drive_map[i];
      // A comparison, not std::max: a NaN amplitude divides by the floor.
      const double w = (V * K) / (A >= AMP_FLOOR ? A : AMP_FLOOR) + k.omega0;
      double A_new = A + DT * a;
      A_new = A_new < 0.0 ? 0.0 : (A_new > AMP_MAX ? AMP_MAX : A_new);
      f.amp[i] = A_new;
      f.theta[i] = maths::remainder_two_pi((DT * w + theta) + PHASE_OFFSET);

      const double fwd = f.t_fwd[i], bwd = f.t_bwd[i], spin = f.t_spin[i];
      const auto fwd_new = static_cast<float>(fwd * k.phi_inv + A_new * k.one_mphi);
      // The rate's magnitude is rounded to 32 bits before it enters the
      // backward trace; that rounding is part of the definition.
      const auto rate_mag = static_cast<double>(static_cast<float>(std::fabs(a)));
      const auto bwd_new = static_cast<float>(rate_mag * k.one_mphi + bwd * k.phi_inv);
      const auto spin_new = static_cast<float>(spin * k.phi_inv + std::fabs(w) * k.one_mphi);
      const float pace_new = fwd_new / (bwd_new + PACE_GUARD);
      f.t_fwd[i] = fwd_new;
      f.t_bwd[i] = bwd_new;
      f.t_spin[i] = spin_new;
      f.t_pace[i] = pace_new;
      raise(mine.spin, spin_new);
      raise(mine.pace, pace_new);
      raise(mine.bwd, bwd_new);
      raise(mine.fwd, fwd_new);
    }
    clear_step_fields(f, first + static_cast<std::uint32_t>(run.hi) + 1,
                      static_cast<std::uint32_t>(GRID - 1 - run.hi));
  }
  raise(maxima.spin, mine.spin);
  raise(maxima.pace, mine.pace);
  raise(maxima.bwd, mine.bwd);
  raise(maxima.fwd, mine.fwd);
}

KORVAT_LEVEL_END
#endif  // KORVAT_LATTICE_WAVE_ROWS_INL_H
