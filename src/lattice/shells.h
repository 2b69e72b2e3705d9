// Geometry shells, built once at start-up: the drive shell (the outer layer
// 24 ≤ r < 30 where the drive acts) and the D-slot shell (cells within 1.5
// of each of the 32 readout radii), each with the cell's spherical angles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/owned_array.h"

namespace korvat {

inline constexpr int SLOTS = 32;

// Readout radii by slot = strand·4 + level. Strand s follows the zeros of
// J_s scaled so the fourth lands at 27.6; strand 7 level 1 is as listed.
inline constexpr double DSLOT_RADII[SLOTS] = {
    5.62884111436204,   12.920727642793539, 20.255448416232035, 27.6,
    7.93735373807576,   14.532791942178225, 21.074371233216002, 27.6,
    9.579789132197893,  15.70118410381184,  21.67521492295215,  27.6,
    10.854225043917774, 16.60576324467593,  22.141924985360742, 27.6,
    11.889025885558583, 17.335701634877385, 22.51822207084469,  27.6,
    12.755117201700727, 17.942232127333366, 22.830518279671868, 27.6,
    13.495352545175388, 18.457180819652773, 23.094803354198657, 27.6,
    14.138790749254904, 18.86974562761361,  23.322679111891507, 27.6,
};

struct drive_entry {
  std::uint32_t cell;
  float azimuth;  // atan2(y − 32, x − 32), in (−π, π]
  float polar;    // acos((z − 32) / r), in [0, π]
  float weight;   // exp(−(30 − r)² / 4)
};

struct dslot_entry {
  std::uint32_t cell;
  std::uint8_t slot;  // strand = slot / 4, level = slot % 4
  float azimuth;
  float polar;
};

// Both shells, owned and released with the struct.
struct geometry_shells {
  owned_array<drive_entry> drive_shell;
  std::uint64_t n_drive = 0;
  owned_array<dslot_entry> dslot_shell;
  std::uint64_t n_dslot = 0;
};

// malloc's contract; injectable so tests can fail it.
using alloc_fn = void* (*)(std::size_t size);

// Counts, allocates (both before either is tested) and fills both shells in
// ascending cell index, and ascending slot within a cell. False when an
// allocation with a non-zero count returned nothing.
bool build_shells(geometry_shells& s, alloc_fn alloc = nullptr);

}  // namespace korvat
