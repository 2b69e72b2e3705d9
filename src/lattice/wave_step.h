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

// The 32-bit 1e-9 the caller presets the maxima to.
inline constexpr float MAXIMA_FLOOR = 1e-9f;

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

// Instruction-set versions of the step, in increasing order: any x86-64,
// AVX2 with FMA (x86-64-v3), AVX-512 (x86-64-v4). All give the same bits.
enum class wave_isa { baseline, x86_64_v3, x86_64_v4 };

// The best version this processor runs; whether it runs a given one.
wave_isa best_wave_isa();
bool wave_isa_runs(wave_isa isa);
const char* wave_isa_name(wave_isa isa);

// Advances every cell once. Within a worker's share the sweep updates in
// place (rows ascending, x ascending), so x−1 and same-share y−1/z−1
// neighbours contribute this step's values. A y±1 or z±1 neighbour in
// another worker's share is read from the border snapshot taken before any
// worker started, i.e. it contributes its value from before the step: that
// keeps the reads free of races and the result reproducible for a given
// worker count. The block's maxima are folded once per worker. Without an
// allocated snapshot the step runs on one worker.
void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap);
// The same with a chosen version, which the processor must run.
void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap, wave_isa isa);

}  // namespace korvat
