// The seven per-cell fields of the lattice and the four lattice maxima of
// the traces. One array per field, indexed by cell index.
#pragma once

#include <cstddef>

namespace korvat {

struct lattice_fields {
  double* theta = nullptr;      // phase, radians
  double* amp = nullptr;        // amplitude, 0..10
  double* drive_map = nullptr;  // drive term; non-zero only on the drive shell
  float* t_fwd = nullptr;       // forward trace
  float* t_bwd = nullptr;       // backward trace
  float* t_pace = nullptr;      // pace: t_fwd / (t_bwd + 1e-7)
  float* t_spin = nullptr;      // spin trace
  // Largest trace values after the last wave step; 1.0 until the first.
  float t_fwd_max = 1.0f;
  float t_bwd_max = 1.0f;
  float t_pace_max = 1.0f;
  float t_spin_max = 1.0f;
};

// Zero-filling allocator, calloc's contract; injectable so tests can fail it.
using zero_alloc_fn = void* (*)(std::size_t count, std::size_t size);

// Allocates the seven zero-filled arrays in the order theta, amp, drive_map,
// t_fwd, t_bwd, t_pace, t_spin. All seven are attempted before the outcome
// is judged; false when any failed (the successful ones stay allocated).
bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc = nullptr);

// Releases the seven arrays in allocation order.
void free_fields(lattice_fields& f);

}  // namespace korvat
