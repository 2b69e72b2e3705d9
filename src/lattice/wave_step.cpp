// One wave step: the border snapshot, the split of the rows between the
// workers, the choice of the sweep's processor-level version and the fold
// of the workers' maxima. The sweep itself is lattice/wave_fronts-inl.h
// (with AVX2) or lattice/wave_rows-inl.h (below it).
#include "lattice/wave_step.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/static_share.h"
#include "lattice/grid.h"
#include "lattice/wave_shape.h"
#include "maths/cpu_level.h"
#include "phi/phi_constants.h"

// The sweep, once per processor level.
#define KORVAT_LEVEL_INCLUDE "lattice/wave_sweep-inl.h"
#include "maths/each_level.h"

namespace korvat {

namespace {

using sweep_fn = void(lattice_fields&, row_share, const border_snapshot&,
                      const wave::step_constants&, trace_maxima&);

// Raises the step's maxima with a worker's: the block keeps its own value
// only where it is greater.
void fold_maxima(trace_maxima& block, const trace_maxima& mine) {
  if (!(block.spin > mine.spin)) block.spin = mine.spin;
  if (!(block.pace > mine.pace)) block.pace = mine.pace;
  if (!(block.bwd > mine.bwd)) block.bwd = mine.bwd;
  if (!(block.fwd > mine.fwd)) block.fwd = mine.fwd;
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

std::string wave_sweep_name(maths::cpu_level level) {
  const wave::sweep_shape& shape = KORVAT_LEVEL_VERSION(level, SWEEP_SHAPE);
  const std::string calls = std::string(shape.calls) + " to " + shape.sin_cos;
  if (shape.lanes == 0) return "row by row, " + calls;
  return "fronts of " + std::to_string(shape.lanes) + " lanes, " + std::to_string(shape.blocks) +
         " blocks in flight, " + calls;
}

maths::cpu_level wave_sweep_version(maths::cpu_level level) {
  return KORVAT_LEVEL_VERSION(level, BUILT_LEVEL);
}

bool alloc_border_snapshot(border_snapshot& snap, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  snap.theta.reset(static_cast<double*>(alloc(CELLS, sizeof(double))));
  snap.amp.reset(static_cast<double*>(alloc(CELLS, sizeof(double))));
  return snap.theta && snap.amp;
}

bool alloc_train_snapshots(train_snapshots& snaps, zero_alloc_fn alloc) {
  const bool even = alloc_border_snapshot(snaps.even, alloc);
  const bool odd = alloc_border_snapshot(snaps.odd, alloc);
  return even && odd;
}

row_share wave_row_share(int worker, int workers) {
  const item_range rows = static_share(ROWS, worker, workers);
  return {static_cast<int>(rows.begin), static_cast<int>(rows.end)};
}

void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap) {
  step_wave(f, args, omega0, snap, maths::active_cpu_level());
}

void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap,
               maths::cpu_level level) {
  const wave::step_constants k{args.drive_gain, args.damping, omega0, phi().PHI_INV,
                               phi().ONE_MPHI};
  sweep_fn* const sweep = KORVAT_LEVEL_VERSION(level, sweep_share);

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
    trace_maxima mine{minus_inf, minus_inf, minus_inf, minus_inf};
    sweep(f, share, snap, k, mine);

#pragma omp critical(korvat_wave_maxima)
    fold_maxima(args.maxima, mine);
  }
}

std::uint64_t step_wave_train(lattice_fields& f, const wave_train& train, double omega0,
                              train_snapshots& snaps, trace_maxima& last_maxima) {
  return step_wave_train(f, train, omega0, snaps, last_maxima, maths::active_cpu_level());
}

std::uint64_t step_wave_train(lattice_fields& f, const wave_train& train, double omega0,
                              train_snapshots& snaps, trace_maxima& last_maxima,
                              maths::cpu_level level) {
  sweep_fn* const sweep = KORVAT_LEVEL_VERSION(level, sweep_share);
  auto constants = [&](std::uint64_t i) {
    return wave::step_constants{train.gain(i, train.context), train.damping, omega0, phi().PHI_INV,
                                phi().ONE_MPHI};
  };
  auto go_on = [&](std::uint64_t i) {
    return i < train.steps && (train.go_on == nullptr || *train.go_on != 0);
  };
  const float minus_inf = -std::numeric_limits<float>::infinity();
  const bool both = snaps.even.theta && snaps.even.amp && snaps.odd.theta && snaps.odd.amp;
  const int team = both ? omp_get_max_threads() : 1;

  if (team == 1) {
    std::uint64_t i = 0;
    for (; go_on(i); ++i) {
      trace_maxima mine{minus_inf, minus_inf, minus_inf, minus_inf};
      sweep(f, wave_row_share(0, 1), snaps.even, constants(i), mine);
      last_maxima = FLOOR_MAXIMA;
      fold_maxima(last_maxima, mine);
    }
    return i;
  }

  // Step i's go-ahead, constants and maxima live in the slot of its parity,
  // filled by the calling thread before the barrier that starts the step.
  // The barrier of step i + 1 is passed only when every worker has swept
  // step i and folded its maxima, so the slot of step i is next written, and
  // the snapshot of step i next taken, after everyone is done with them.
  struct step_slot {
    bool go;
    wave::step_constants k;
    trace_maxima maxima;
  };
  step_slot slots[2]{};
  std::uint64_t ran = 0;
#pragma omp parallel num_threads(team) default(none) \
    shared(f, snaps, sweep, slots, ran, minus_inf, constants, go_on)
  {
    const int workers = omp_get_num_threads();
    const row_share share = wave_row_share(omp_get_thread_num(), workers);
    for (std::uint64_t i = 0;; ++i) {
      border_snapshot& snap = (i & 1) != 0 ? snaps.odd : snaps.even;
      step_slot& slot = slots[i & 1];
      // Taken before the go-ahead is known: a snapshot no step reads is
      // harmless.
      if (workers > 1) publish_border_rows(f, share, snap);
#pragma omp master
      {
        slot.go = go_on(i);
        if (slot.go) slot.k = constants(i);
        slot.maxima = FLOOR_MAXIMA;
      }
#pragma omp barrier
      if (!slot.go) {
#pragma omp master
        ran = i;
        break;
      }
      trace_maxima mine{minus_inf, minus_inf, minus_inf, minus_inf};
      sweep(f, share, snap, slot.k, mine);
#pragma omp critical(korvat_wave_maxima)
      fold_maxima(slot.maxima, mine);
    }
  }
  if (ran > 0) last_maxima = slots[(ran - 1) & 1].maxima;
  return ran;
}

}  // namespace korvat
