// The per-entry half of the drive-map build: the parameters every entry
// shares, and the evaluation of a block of drive-shell entries eight at a
// time, one entry per lane.
#pragma once

#include <cstdint>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "maths/cpu_level.h"
#include "readout/local_phase.h"

namespace korvat {

// Amplitude scale shared by all 20 modes: every genome-mode term and every
// feedback amplitude is multiplied by it, so the drive is 0.15 times the
// plain operator-weighted sum of mode cosines.
inline constexpr double MODE_SCALE = 0.15;

// Everything that does not depend on the cell, computed once per build on
// the calling thread and only read by the workers.
struct drive_params {
  std::int32_t mode_code[16];  // 2-bit code of genome mode i, 0..3
  double mode_amp[16];         // operator term of the code
  double mode_phase[16];       // i·π/8 + 2πΩ
  double fb_amp[4];            // feedback amplitudes, MODE_SCALE included
  double fb_phase[4];          // quarter turns of the bases plus kur_Psi
  trace_scales scales;
};

// Writes drive_map at the cells of entries[0..n) and reads nothing of the
// lattice but theta and the four traces at those cells. For each entry with
// local phase L and weight w:
//   S = Σᵢ (cos((L − mode_phase[i])·mode_code[i])·mode_amp[i])·MODE_SCALE, i = 0..15,
//   then S += cos((4 + j)·L − fb_phase[j])·fb_amp[j], j = 0..3,
//   drive_map[cell] = S·w,
// each sum in exactly this order. Entries are spread over the lanes of
// maths::cos8 and never combined, so every value is bit for bit the plain
// scalar evaluation with the same maths backend (given -ffp-contract=off),
// NaN and infinity included, at every processor level. A lane whose
// argument is ±0 takes the backend's cos(±0), evaluated once per call.
// Allocates nothing. Runs the version of processor level `level`
// (maths/cpu_level.h), which the processor must run.
void write_drive_terms(lattice_fields& f, const drive_params& p, const drive_entry* entries,
                       std::uint64_t n, maths::cpu_level level);

// The level that the version write_drive_terms runs at `level` is built
// for: `level` itself.
maths::cpu_level drive_terms_version(maths::cpu_level level);

}  // namespace korvat
