#include "lattice/wave_step.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lattice/grid.h"
#include "lattice/static_share.h"
#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "maths/remainder.h"
#include "maths/remainder8.h"
#include "maths/trig.h"
#include "phi/phi_constants.h"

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
// into 8 fronts by an 8×8 transpose, and the results go back the same way.
// Of the six neighbours, x−1 and row−1 are the previous front's results
// (row−1 of lane 0 is row r0−1: finished, or lane 7 of the first block of
// the pair), x+1 and row+1 are the next front's old values (row+1 of lane 7
// is row r0+8, untouched in memory), row±64 are loaded. The four terms that
// read old values do not depend on the previous front and are computed one
// front ahead, off the chain that runs from front to front.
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
// Traces, pace and maxima depend only on the cell's own values and rates, so
// they are computed row by row after the sweep from the skewed results
// (new amplitude, amplitude rate a, phase rate w) put back in row order.

namespace korvat {

namespace {

// Coupling: deliberately 0.019599999999999996, the double just below the
// one nearest 0.0196, not 0.0196 itself.
constexpr double K = 0.019599999999999996;
constexpr double DT = 0.4;
// Smallest divisor of the phase rate.
constexpr double AMP_FLOOR = 1e-9;
constexpr double AMP_MAX = 10.0;
// The double nearest 10000·2π, added before the remainder: it keeps the
// dividend positive unless 0.4·w is below about −62832 (a cell of near-zero
// amplitude next to neighbours with amplitude).
constexpr double PHASE_OFFSET = 62831.853071795864;
// 1e-7 as a 32-bit float, added to the backward trace before dividing.
constexpr float PACE_GUARD = 1e-7f;

constexpr int LANES = maths::LANES;
static_assert(LANES == 8, "the fronts are transposed as 8×8 blocks");

// ---- active runs ---------------------------------------------------------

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

constexpr std::array<active_run, ROWS> ACTIVE_RUN = make_active_runs();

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

// A block's window of fronts T0..T1 lies within [T_MIN, T_MAX] (the active
// x range, shifted by up to 7 lanes). Fronts are loaded in
// groups of 8 up to T1 + 1 and lane j reads x = s − j, so a block with an
// active row reads x from X_READ_MIN to X_READ_MAX of rows r0−64 .. r0+8+64
// and writes its scratch rows in the same range. Those reads stay inside the
// arrays.
constexpr int T_MIN = min_active_x();
constexpr int T_MAX = max_active_x() + (LANES - 1);
constexpr int X_READ_MIN = T_MIN - (LANES - 1);
constexpr int X_READ_MAX = T_MAX + 1 + 2 * (LANES - 1);
static_assert((first_active_row() - (LANES - 1) - GRID) * GRID + X_READ_MIN >= 0,
              "the lowest row read by a block lies inside the lattice");
static_assert((last_active_row() + LANES + GRID) * GRID + X_READ_MAX < static_cast<int>(CELLS),
              "the highest row read by a block lies inside the lattice");

struct step_constants {
  double drive_gain, damping, omega0, phi_inv, one_mphi;
};

// Results of a block in row order: row[SCRATCH_X0 + x] of each lane.
// The sweep writes x from X_READ_MIN to X_READ_MAX.
constexpr int SCRATCH_X0 = -X_READ_MIN;
constexpr int SCRATCH_ROW = ((SCRATCH_X0 + X_READ_MAX + 1 + LANES - 1) / LANES) * LANES;
static_assert(X_READ_MIN > -LANES && SCRATCH_ROW >= SCRATCH_X0 + GRID);

inline void clear_cells(lattice_fields& f, std::uint32_t first, std::uint32_t count) {
  std::memset(f.theta.get() + first, 0, count * sizeof(double));
  std::memset(f.amp.get() + first, 0, count * sizeof(double));
  std::memset(f.t_pace.get() + first, 0, count * sizeof(float));
  std::memset(f.t_spin.get() + first, 0, count * sizeof(float));
  std::memset(f.t_bwd.get() + first, 0, count * sizeof(float));
  std::memset(f.t_fwd.get() + first, 0, count * sizeof(float));
}

// The helpers of the sweep take and return 64-byte vectors. They are always
// inlined into it and never called across an object boundary, so the note
// that such a signature's ABI differs between instruction sets does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define KORVAT_INLINE [[gnu::always_inline]] inline

// The sweep for processors with AVX-512 (F, BW, CD, DQ, VL), for those with
// AVX2 and FMA, and for any x86-64.
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace fronts_x86_64_v4 {
#define KORVAT_FRONTS_AVX512 1
#include "lattice/wave_fronts.inc"
#undef KORVAT_FRONTS_AVX512
}  // namespace fronts_x86_64_v4
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace fronts_x86_64_v3 {
#include "lattice/wave_fronts.inc"
}  // namespace fronts_x86_64_v3
#pragma GCC pop_options

namespace fronts_baseline {
#include "lattice/wave_fronts.inc"
}  // namespace fronts_baseline

#undef KORVAT_INLINE

using sweep_fn = void(lattice_fields&, row_share, const border_snapshot&, const step_constants&,
                      float[4]);

inline void keep_larger(float& block, float mine) {
  if (!(block > mine)) block = mine;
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

// The versions are the processor levels, taken from the one probe.
wave_isa best_wave_isa() {
  switch (maths::active_cpu_level()) {
    case maths::cpu_level::v4: return wave_isa::x86_64_v4;
    case maths::cpu_level::v3: return wave_isa::x86_64_v3;
    case maths::cpu_level::baseline: break;
  }
  return wave_isa::baseline;
}

bool wave_isa_runs(wave_isa isa) {
  const maths::cpu_level needs = isa == wave_isa::x86_64_v4   ? maths::cpu_level::v4
                                 : isa == wave_isa::x86_64_v3 ? maths::cpu_level::v3
                                                              : maths::cpu_level::baseline;
  return maths::cpu_level_runs(needs);
}

const char* wave_isa_name(wave_isa isa) {
  switch (isa) {
    case wave_isa::x86_64_v4: return "x86-64-v4";
    case wave_isa::x86_64_v3: return "x86-64-v3";
    case wave_isa::baseline: break;
  }
  return "x86-64";
}

void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap) {
  step_wave(f, args, omega0, snap, best_wave_isa());
}

void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap,
               wave_isa isa) {
  const step_constants k{args.drive_gain, args.damping, omega0, phi().PHI_INV, phi().ONE_MPHI};
  sweep_fn* const sweep = isa == wave_isa::x86_64_v4   ? fronts_x86_64_v4::sweep_share
                          : isa == wave_isa::x86_64_v3 ? fronts_x86_64_v3::sweep_share
                                                       : fronts_baseline::sweep_share;

  const int team = snap.theta && snap.amp ? omp_get_max_threads() : 1;
#pragma omp parallel num_threads(team) default(none) shared(f, args, snap, k, sweep)
  {
    const int workers = omp_get_num_threads();
    const row_share share = wave_row_share(omp_get_thread_num(), workers);
    if (workers > 1) {
      publish_border_rows(f, share, snap);
#pragma omp barrier
    }

    const float minus_inf = -std::numeric_limits<float>::infinity();
    float mine[4] = {minus_inf, minus_inf, minus_inf, minus_inf};  // spin, pace, bwd, fwd
    sweep(f, share, snap, k, mine);

#pragma omp critical(korvat_wave_maxima)
    {
      keep_larger(args.spin_max, mine[0]);
      keep_larger(args.pace_max, mine[1]);
      keep_larger(args.bwd_max, mine[2]);
      keep_larger(args.fwd_max, mine[3]);
    }
  }
}

}  // namespace korvat
