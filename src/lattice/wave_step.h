// One time step of the lattice: six-neighbour Kuramoto coupling of phase and
// amplitude, damping, drive and base frequency on every active cell, the
// three running-average traces and the pace, and the trace maxima. Cells
// that are not active are cleared.
#pragma once

#include "lattice/fields.h"

namespace korvat {

// Argument block of one step, shared by the step's workers. The caller
// presets the four maxima to the floor; workers only raise them.
struct step_args {
  double drive_gain;
  double damping;
  float spin_max;
  float pace_max;
  float bwd_max;
  float fwd_max;
};


// Pre-step copies of theta and amp, filled only on the rows that border a
// worker's share. Needed only when more than one worker runs; allocated
// once by the owner of the lattice, never by a step.
struct border_snapshot {
  owned_array<double> theta;
  owned_array<double> amp;
};

// Allocates both arrays (both are attempted); false when either failed.
bool alloc_border_snapshot(border_snapshot& snap, zero_alloc_fn alloc = nullptr);

// Contiguous run of rows [begin, end) that worker t of P sweeps.
struct row_share {
  int begin;
  int end;
};
row_share wave_row_share(int worker, int workers);

// Advances every cell once. Within a worker's share the sweep updates in
// place (rows ascending, x ascending), so x−1 and same-share y−1/z−1
// neighbours contribute this step's values. A y±1 or z±1 neighbour in
// another worker's share is read from the border snapshot taken before any
// worker started, i.e. it contributes its value from before the step: that
// keeps the reads free of races and the result reproducible for a given
// worker count. The block's maxima are folded once per worker. Without an
// allocated snapshot the step runs on one worker.
void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap);

}  // namespace korvat
