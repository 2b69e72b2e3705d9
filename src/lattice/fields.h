// The seven per-cell fields of the lattice and the four lattice maxima of
// the traces. One array per field, indexed by cell index, owned by the
// struct and released with it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/owned_array.h"
#include "maths/each_level.h"

namespace korvat {

// The 32-bit 1e-9: the floor a wave step's maxima start from, and the
// largest maximum that the readout treats as no scale at all.
inline constexpr float MAXIMA_FLOOR = 1e-9f;

// The largest values of the four traces over the active cells: spin is
// t_spin_max, pace t_pace_max, bwd t_bwd_max, fwd t_fwd_max.
struct trace_maxima {
  float spin, pace, bwd, fwd;
};

// What a wave step's maxima start from.
inline constexpr trace_maxima FLOOR_MAXIMA{MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR, MAXIMA_FLOOR};

struct lattice_fields {
  owned_array<double> theta;      // phase, radians
  owned_array<double> amp;        // amplitude, 0..10
  owned_array<double> drive_map;  // drive term; non-zero only on the drive shell
  owned_array<float> t_fwd;       // forward trace
  owned_array<float> t_bwd;       // backward trace
  owned_array<float> t_pace;      // pace: t_fwd / (t_bwd + 1e-7)
  owned_array<float> t_spin;      // spin trace
  // Largest trace values after the last wave step; 1.0 until the first.
  trace_maxima maxima{1.0f, 1.0f, 1.0f, 1.0f};
};

// Calls fn(field) for each of the seven cell arrays of f in the order
// theta, amp, drive_map, t_fwd, t_bwd, t_pace, t_spin (owned_array<double>
// for the first three, owned_array<float> for the traces; const when f is).
// The one list of the fields: that order is also the checkpoint file's, so
// changing it changes the format. Always inlined: a caller built for a
// processor level (maths/each_level.h) could not otherwise inline its fn,
// which is built for that level, into this baseline function.
template <typename Fields>
concept fields_of_a_lattice = std::same_as<std::remove_const_t<Fields>, lattice_fields>;
template <fields_of_a_lattice Fields, typename Fn>
KORVAT_ALWAYS_INLINE inline void for_each_field(Fields& f, Fn&& fn) {
  fn(f.theta);
  fn(f.amp);
  fn(f.drive_map);
  fn(f.t_fwd);
  fn(f.t_bwd);
  fn(f.t_pace);
  fn(f.t_spin);
}

// Zero-filling allocator, calloc's contract; injectable so tests can fail it.
using zero_alloc_fn = void* (*)(std::size_t count, std::size_t size);

// Allocates the seven zero-filled arrays in the order of for_each_field.
// All seven are attempted before the outcome
// is judged; false when any failed (the successful ones stay allocated
// until f is destroyed).
bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc = nullptr);

// Zeroes cells [first, first + count) in every field the wave step writes:
// all but drive_map.
void clear_step_fields(lattice_fields& f, std::uint32_t first, std::uint32_t count);

}  // namespace korvat
