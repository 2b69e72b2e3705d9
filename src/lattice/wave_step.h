// One time step of the lattice: six-neighbour Kuramoto coupling of phase and
// amplitude, damping, drive and base frequency on every active cell, the
// three running-average traces and the pace, and the trace maxima. Cells
// that are not active are cleared.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "lattice/fields.h"
#include "maths/cpu_level.h"

namespace korvat {

// Argument block of one step, shared by the step's workers. The caller
// presets the maxima to the floor (FLOOR_MAXIMA); workers only raise them.
struct step_args {
  double drive_gain;
  double damping;
  trace_maxima maxima;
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

// The two snapshots of a team that runs steps back to back (step_wave_train):
// step i takes and reads the one of its parity, so a worker takes the next
// step's border while its neighbours may still read this step's.
struct train_snapshots {
  border_snapshot even;
  border_snapshot odd;
};

// Allocates all four arrays (all are attempted); false when any failed.
bool alloc_train_snapshots(train_snapshots& snaps, zero_alloc_fn alloc = nullptr);

// Contiguous run of rows [begin, end) that worker t of P sweeps.
struct row_share {
  int begin;
  int end;
};
row_share wave_row_share(int worker, int workers);

// Advances every cell once.
//
// Reads: theta, amp, drive_map and the traces t_fwd, t_bwd, t_spin of every
// cell, omega0, args.drive_gain, args.damping, PHI_INV and ONE_MPHI.
// Writes: theta, amp, t_fwd, t_bwd, t_spin and t_pace of every cell (every
// cell that is not active becomes 0 in all six), and raises the four maxima
// in args.maxima. Leaves alone: drive_map, the lattice maxima f.maxima (the
// caller copies args into them), everything else.
//
// Each active cell: the six neighbour terms A_n·cos(θ_n − θ) and
// A_n·sin(θ_n − θ) summed from 0 in the order x+1, x−1, y+1, y−1, z+1, z−1;
// amplitude rate a = (U·K − damping·A) + drive_gain·drive_map; phase rate
// w = (V·K) / (A if A ≥ 1e-9, else 1e-9, a NaN amplitude included) + omega0;
// A' = A + 0.4·a clamped to [0, 10]; θ' = fmod((0.4·w + θ) + 62831.853071795864,
// maths::TWO_PI), the offset being the double nearest 10000·2π; the traces as 32-bit exponential
// averages of A', of |a| (rounded to 32 bits first) and of |w|, and the pace t_fwd / (t_bwd + 1e-7)
// in 32 bits.
//
// Order and workers: the rows are split into one contiguous share per
// worker (wave_row_share). Within a share the result is that of the
// in-place sweep, rows ascending and x ascending: x−1 and same-share y−1,
// z−1 neighbours contribute this step's values, x+1 and same-share y+1, z+1
// the previous step's, and a cleared cell reads as 0 to the neighbours swept
// after it. A y±1 or z±1 neighbour in another worker's share is read from the
// border snapshot taken before any worker started, i.e. it contributes its
// value from before the step: that keeps the reads free of races and the
// result reproducible for a given worker count (different counts give
// different, equally valid lattices). The maxima are folded once per worker,
// in a critical section; they must be preset to FLOOR_MAXIMA (or any positive
// value). Without an allocated snapshot the step runs on one worker.
//
// Exactness: theta, amp, the traces and the maxima are bit for bit those of
// the straightforward cell-by-cell sweep with the same sine/cosine backend
// (maths::sin_cos, whose 8-wide form the step uses lane for lane) and the
// same worker count, for every input, NaNs and infinities included, with
// one exception: the sign and payload of a NaN result. When both operands of
// a + or × are NaNs the processor returns the first one's, and the compiler
// may commute the operands of either, so no two compilations of a formula
// promise the same NaN; which cells hold a NaN is the same. Exactness rests
// on -ffp-contract=off (no fused multiply-adds the formulas do not have) and
// on every instruction-set version doing the same IEEE operations in the
// same order. The step allocates nothing.
// It runs the version built for the process's active level
// (maths/cpu_level.h); every version gives the same bits.
void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap);
// The same with the version of a chosen level, which the processor must run.
void step_wave(lattice_fields& f, step_args& args, double omega0, border_snapshot& snap,
               maths::cpu_level level);

// A run of up to `steps` steps, all with one damping; step i (from 0) has
// the drive gain gain(i, context). go_on, when given, is read before each
// step: a step starts only while it is non-zero.
struct wave_train {
  std::uint64_t steps;
  double damping;
  double (*gain)(std::uint64_t i, const void* context);
  const void* context;
  const volatile std::sig_atomic_t* go_on;
};

// Runs the train's steps one after another: the lattice and every step's
// maxima are bit for bit those of step_wave called once per step with the
// same worker count (maxima preset to FLOOR_MAXIMA each step). One team of
// workers runs the whole train, with one barrier between steps instead of a
// team started and joined each step. Sets last_maxima to the maxima of the
// last step run (untouched when none ran) and returns how many ran. Runs on
// one worker unless both snapshots are allocated. Allocates nothing; gain
// and go_on are called and read on the calling thread only.
std::uint64_t step_wave_train(lattice_fields& f, const wave_train& train, double omega0,
                              train_snapshots& snaps, trace_maxima& last_maxima);
std::uint64_t step_wave_train(lattice_fields& f, const wave_train& train, double omega0,
                              train_snapshots& snaps, trace_maxima& last_maxima,
                              maths::cpu_level level);

// What the version of level l is, for benchmarks and reports: the width of
// its fronts, the blocks in flight and the sine/cosine it calls.
std::string wave_sweep_name(maths::cpu_level level);

// The level that the version step_wave runs at `level` is built for:
// `level` itself.
maths::cpu_level wave_sweep_version(maths::cpu_level level);

}  // namespace korvat
