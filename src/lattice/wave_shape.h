// The shape every version of the wave step shares: its constants (coupling,
// time step, amplitude floor and clamp, phase offset, pace guard), the one
// run of active cells of each row, and the window of x that a block of
// rows swept by fronts reads and writes (sized for the widest block, eight
// rows, so that it holds every narrower one too).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "lattice/grid.h"

namespace korvat::wave {

// Coupling: deliberately 0.019599999999999996, the double just below the
// one nearest 0.0196, not 0.0196 itself.
inline constexpr double K = 0.019599999999999996;
inline constexpr double DT = 0.4;
// Smallest divisor of the phase rate.
inline constexpr double AMP_FLOOR = 1e-9;
inline constexpr double AMP_MAX = 10.0;
// The double nearest 10000·2π, added before the remainder: it keeps the
// dividend positive unless 0.4·w is below about −62832 (a cell of near-zero
// amplitude next to neighbours with amplitude).
inline constexpr double PHASE_OFFSET = 62831.853071795864;
// 1e-7 as a 32-bit float, added to the backward trace before dividing.
inline constexpr float PACE_GUARD = 1e-7f;

// The most rows a block sweeps together, one per lane of a front: eight,
// one AVX-512 register of doubles. Narrower levels sweep fewer.
inline constexpr int MAX_FRONT_LANES = 8;

// Active cells of a row: x in [lo, hi]; lo > hi when there are none.
struct active_run {
  int lo, hi;
};

constexpr std::array<active_run, ROWS> make_active_runs() {
  std::array<active_run, ROWS> runs{};
  for (int row = 0; row < ROWS; ++row) {
    active_run r{GRID, -1};
    for (int x = 0; x < GRID; ++x)
      if (is_active(x, row % GRID, row / GRID)) {
        r.lo = std::min(r.lo, x);
        r.hi = x;
      }
    runs[static_cast<std::size_t>(row)] = r;
  }
  return runs;
}

inline constexpr std::array<active_run, ROWS> ACTIVE_RUN = make_active_runs();

constexpr bool runs_are_contiguous() {
  for (int row = 0; row < ROWS; ++row)
    for (int x = 0; x < GRID; ++x) {
      const active_run r = ACTIVE_RUN[static_cast<std::size_t>(row)];
      if (is_active(x, row % GRID, row / GRID) != (r.lo <= x && x <= r.hi)) return false;
    }
  return true;
}
static_assert(runs_are_contiguous(), "the active cells of a row form one run");

constexpr int first_active_row() {
  int row = 0;
  while (ACTIVE_RUN[static_cast<std::size_t>(row)].lo >
         ACTIVE_RUN[static_cast<std::size_t>(row)].hi)
    ++row;
  return row;
}
constexpr int last_active_row() {
  int row = ROWS - 1;
  while (ACTIVE_RUN[static_cast<std::size_t>(row)].lo >
         ACTIVE_RUN[static_cast<std::size_t>(row)].hi)
    --row;
  return row;
}
constexpr int min_active_x() {
  int lo = GRID;
  for (const active_run& r : ACTIVE_RUN) lo = std::min(lo, r.lo);
  return lo;
}
constexpr int max_active_x() {
  int hi = -1;
  for (const active_run& r : ACTIVE_RUN) hi = std::max(hi, r.hi);
  return hi;
}

// A block of W ≤ 8 rows has its window of fronts T0..T1 within [T_MIN,
// T_MAX] (the active x range, shifted by up to W − 1 lanes). Fronts are
// loaded in groups of W up to T1 + 1 and lane j reads x = s − j, so a block
// with an active row reads x from X_READ_MIN to X_READ_MAX of rows
// r0−64 .. r0+W+64 and writes its scratch rows in the same range. Those
// reads stay inside the arrays.
inline constexpr int T_MIN = min_active_x();
inline constexpr int T_MAX = max_active_x() + (MAX_FRONT_LANES - 1);
inline constexpr int X_READ_MIN = T_MIN - (MAX_FRONT_LANES - 1);
inline constexpr int X_READ_MAX = T_MAX + 1 + 2 * (MAX_FRONT_LANES - 1);
static_assert((first_active_row() - (MAX_FRONT_LANES - 1) - GRID) * GRID + X_READ_MIN >= 0,
              "the lowest row read by a block lies inside the lattice");
static_assert((last_active_row() + MAX_FRONT_LANES + GRID) * GRID + X_READ_MAX <
                  static_cast<int>(CELLS),
              "the highest row read by a block lies inside the lattice");

// Results of a block in row order: row[SCRATCH_X0 + x] of each lane. The
// sweep writes x from X_READ_MIN to X_READ_MAX.
inline constexpr int SCRATCH_X0 = -X_READ_MIN;
inline constexpr int SCRATCH_ROW =
    ((SCRATCH_X0 + X_READ_MAX + 1 + MAX_FRONT_LANES - 1) / MAX_FRONT_LANES) * MAX_FRONT_LANES;
static_assert(X_READ_MIN > -MAX_FRONT_LANES && SCRATCH_ROW >= SCRATCH_X0 + GRID);

// How a version of the sweep is built: rows a block sweeps (lanes of a
// front; 0 for the sweep row by row, one cell at a time), blocks in flight,
// how they group their sines and cosines into calls, and the call.
struct sweep_shape {
  int lanes;
  int blocks;
  const char* calls;
  const char* sin_cos;
};

// The scalars of one step, the same for every cell.
struct step_constants {
  double drive_gain, damping, omega0, phi_inv, one_mphi;
};

}  // namespace korvat::wave
