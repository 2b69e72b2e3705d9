#include "lattice/wave_step.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lattice/grid.h"
#include "lattice/static_share.h"
#include "maths/trig.h"
#include "phi/phi_constants.h"

namespace korvat {

namespace {

constexpr double K = 0.019599999999999996;
constexpr double DT = 0.4;
constexpr double AMP_FLOOR = 1e-9;
constexpr double AMP_MAX = 10.0;
constexpr double PHASE_OFFSET = 62831.853071795864;
constexpr double TWO_PI = 6.283185307179586;
constexpr float PACE_GUARD = 1e-7f;

struct running_maxima {
  float spin = -std::numeric_limits<float>::infinity();
  float pace = -std::numeric_limits<float>::infinity();
  float bwd = -std::numeric_limits<float>::infinity();
  float fwd = -std::numeric_limits<float>::infinity();
};

// A NaN never compares greater, so it never enters a maximum.
inline void raise(float& m, float v) {
  if (v > m) m = v;
}

inline void keep_larger(float& block, float mine) {
  if (!(block > mine)) block = mine;
}

void clear_cells(lattice_fields& f, std::uint32_t first, std::uint32_t count) {
  std::memset(f.theta.get() + first, 0, count * sizeof(double));
  std::memset(f.amp.get() + first, 0, count * sizeof(double));
  std::memset(f.t_pace.get() + first, 0, count * sizeof(float));
  std::memset(f.t_spin.get() + first, 0, count * sizeof(float));
  std::memset(f.t_bwd.get() + first, 0, count * sizeof(float));
  std::memset(f.t_fwd.get() + first, 0, count * sizeof(float));
}

// Where a cell's neighbours are read from: the live fields for rows of this
// worker's share, the border snapshot for rows of another worker's share.
struct neighbour_sources {
  const double* theta[6];
  const double* amp[6];
};

struct step_constants {
  double drive_gain, damping, omega0, phi_inv, one_mphi;
};

void update_cell(lattice_fields& f, std::uint32_t i, const neighbour_sources& src,
                 const step_constants& k, running_maxima& m) {
  const double theta = f.theta[i];
  const double A = f.amp[i];

  double U = 0.0, V = 0.0;
  for (int n = 0; n < 6; ++n) {
    const std::uint32_t j = i + NEIGHBOUR_OFFSETS[n];
    const double d = src.theta[n][j] - theta;
    double s, c;
    maths::sin_cos(d, &s, &c);
    U += src.amp[n][j] * c;
    V += src.amp[n][j] * s;
  }

  const double a = (U * K - k.damping * A) + k.drive_gain * f.drive_map[i];
  const double w = (V * K) / std::max(A, AMP_FLOOR) + k.omega0;

  double A_new = A + DT * a;
  if (A_new < 0.0)
    A_new = 0.0;
  else if (A_new > AMP_MAX)
    A_new = AMP_MAX;
  const double theta_new = std::fmod((DT * w + theta) + PHASE_OFFSET, TWO_PI);
  f.amp[i] = A_new;
  f.theta[i] = theta_new;

  const double fwd = f.t_fwd[i], bwd = f.t_bwd[i], spin = f.t_spin[i];
  const float fwd_new = static_cast<float>(fwd * k.phi_inv + A_new * k.one_mphi);
  const double rate_mag = static_cast<float>(std::fabs(a));
  const float bwd_new = static_cast<float>(rate_mag * k.one_mphi + bwd * k.phi_inv);
  const float spin_new = static_cast<float>(spin * k.phi_inv + std::fabs(w) * k.one_mphi);
  const float pace_new = fwd_new / (bwd_new + PACE_GUARD);
  f.t_fwd[i] = fwd_new;
  f.t_bwd[i] = bwd_new;
  f.t_spin[i] = spin_new;
  f.t_pace[i] = pace_new;

  raise(m.spin, spin_new);
  raise(m.pace, pace_new);
  raise(m.bwd, bwd_new);
  raise(m.fwd, fwd_new);
}

void sweep_row(lattice_fields& f, int row, row_share share, const border_snapshot& snap,
               const step_constants& k, running_maxima& m) {
  const std::uint32_t first = static_cast<std::uint32_t>(row) * GRID;
  const int y = row % GRID, z = row / GRID;
  if (on_face(y) || on_face(z)) {
    clear_cells(f, first, GRID);
    return;
  }

  neighbour_sources src{};
  for (int n = 0; n < 6; ++n) {
    const int neighbour_row = row + NEIGHBOUR_OFFSETS[n] / GRID;  // x±1 stays in the row
    const bool own = share.begin <= neighbour_row && neighbour_row < share.end;
    src.theta[n] = own ? f.theta.get() : snap.theta.get();
    src.amp[n] = own ? f.amp.get() : snap.amp.get();
  }

  for (int x = 0; x < GRID; ++x) {
    const std::uint32_t i = first + x;
    if (is_active(x, y, z))
      update_cell(f, i, src, k, m);
    else
      clear_cells(f, i, 1);
  }
}

// Copies the first and last 64 rows of a share (the only rows another
// worker reads as y±1 or z±1 neighbours) into the snapshot.
void publish_border_rows(const lattice_fields& f, row_share share, border_snapshot& snap) {
  auto copy_rows = [&](int from, int to) {
    const std::size_t first = static_cast<std::size_t>(from) * GRID;
    const std::size_t count = static_cast<std::size_t>(to - from) * GRID;
    std::memcpy(snap.theta.get() + first, f.theta.get() + first, count * sizeof(double));
    std::memcpy(snap.amp.get() + first, f.amp.get() + first, count * sizeof(double));
  };
  copy_rows(share.begin, std::min(share.begin + GRID, share.end));
  copy_rows(std::max(share.end - GRID, share.begin), share.end);
}

}  // namespace

bool alloc_border_snapshot(border_snapshot& snap, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  snap.theta.reset(static_cast<double*>(alloc(CELLS, sizeof(double))));
  snap.amp.reset(static_cast<double*>(alloc(CELLS, sizeof(double))));
  return snap.theta && snap.amp;
}

row_share wave_row_share(int worker, int workers) {
  const item_range rows = static_share(ROWS, worker, workers);
  return {static_cast<int>(rows.begin), static_cast<int>(rows.end)};
}

void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap) {
  const step_constants k{args.drive_gain, args.damping, omega0, phi().PHI_INV, phi().ONE_MPHI};

  const int team = snap.theta && snap.amp ? omp_get_max_threads() : 1;
#pragma omp parallel num_threads(team) default(none) shared(f, args, snap, k)
  {
    const int workers = omp_get_num_threads();
    const row_share share = wave_row_share(omp_get_thread_num(), workers);
    if (workers > 1) {
      publish_border_rows(f, share, snap);
#pragma omp barrier
    }

    running_maxima m;
    for (int row = share.begin; row < share.end; ++row) sweep_row(f, row, share, snap, k, m);

#pragma omp critical(korvat_wave_maxima)
    {
      keep_larger(args.spin_max, m.spin);
      keep_larger(args.pace_max, m.pace);
      keep_larger(args.bwd_max, m.bwd);
      keep_larger(args.fwd_max, m.fwd);
    }
  }
}

}  // namespace korvat
