// Grid constants and cell arithmetic of the 64×64×64 lattice: cell index
// z·4096 + y·64 + x (x fastest), rows of 64 cells, six neighbours without
// wrap-around, and the active-cell test (strictly inside radius 30, off the
// cube's faces).
#pragma once

#include <cstdint>

namespace korvat {

inline constexpr int GRID = 64;
inline constexpr int ROWS = GRID * GRID;             // 4096
inline constexpr std::uint32_t CELLS = ROWS * GRID;  // 262144
inline constexpr int CENTRE = 32;
inline constexpr std::uint32_t CENTRE_CELL = 133152;
inline constexpr double SPHERE_RADIUS = 30.0;
inline constexpr int RADIUS_SQ = 900;
inline constexpr std::uint32_t ACTIVE_CELLS = 112931;

// Index offsets of the neighbours, in the order the wave step sums them:
// x+1, x−1, y+1, y−1, z+1, z−1.
inline constexpr int NEIGHBOUR_OFFSETS[6] = {1, -1, GRID, -GRID, ROWS, -ROWS};

struct cell_coords {
  int x, y, z;
};

constexpr std::uint32_t cell_index(int x, int y, int z) {
  return static_cast<std::uint32_t>(z * ROWS + y * GRID + x);
}

constexpr cell_coords cell_coordinates(std::uint32_t c) {
  return {static_cast<int>(c % GRID), static_cast<int>((c / GRID) % GRID),
          static_cast<int>(c / ROWS)};
}

// Squared distance from the centre cell; exact in integers.
constexpr int distance_sq(int x, int y, int z) {
  const int dx = x - CENTRE, dy = y - CENTRE, dz = z - CENTRE;
  return dx * dx + dy * dy + dz * dz;
}

constexpr bool on_face(int v) { return v == 0 || v == GRID - 1; }

constexpr bool is_active(int x, int y, int z) {
  return !on_face(x) && !on_face(y) && !on_face(z) && distance_sq(x, y, z) < RADIUS_SQ;
}

}  // namespace korvat
