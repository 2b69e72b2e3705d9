// The instruction sets the batch kernels around the cosines (the drive map
// and the slot readout) are built for, and the one the process's level
// (maths/cpu_level.h) picks. Every target gives the same bits; a wider one
// only does the per-lane arithmetic around the cosines in fewer
// instructions.
#pragma once

namespace korvat {

enum class simd_target {
  generic,  // any x86-64 (SSE2)
  avx512,   // AVX-512 (x86-64-v4)
};

// Whether this processor and operating system run code built for t.
bool simd_target_runs(simd_target t);

// The target of the active level: avx512 at x86-64-v4, else generic.
simd_target best_simd_target();

}  // namespace korvat
