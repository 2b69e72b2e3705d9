/*
 * Sweeps the cells inside the sphere twice, first to count matches so that each array is allocated
 * once at its exact size, then to write the records. Both sweeps must apply the same tests, since
 * the fill has no bounds check. The counts reach the struct only after the fill.
 */
#include "lattice/shells.h"

#include <cmath>
#include <cstdlib>

#include "lattice/grid.h"

namespace korvat {

namespace {

bool in_drive_shell(double r) {
  const double depth = SPHERE_RADIUS - r;
  return 0.0 <= depth && depth <= 6.0;
}

bool near_radius(double r, int slot) { return std::fabs(r - DSLOT_RADII[slot]) < 1.5; }

// Calls visit(x, y, z, r) for every cell strictly inside the sphere, in
// ascending cell index. Both passes use it, so counts equal records written.
template <typename Visit>
void for_each_sphere_cell(Visit visit) {
  for (int z = 0; z < GRID; ++z)
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x) {
        const int d2 = distance_sq(x, y, z);
        if (d2 < RADIUS_SQ) visit(x, y, z, std::sqrt(static_cast<double>(d2)));
      }
}

}  // namespace

bool build_shells(geometry_shells& s, alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::malloc;

  std::uint64_t n_drive = 0, n_dslot = 0;
  for_each_sphere_cell([&](int, int, int, double r) {
    if (in_drive_shell(r)) ++n_drive;
    // Counts cell and slot pairs, not cells: at r = 27 the eight slots of radius 27.6 all match,
    // giving eight records.
    for (int k = 0; k < SLOTS; ++k) n_dslot += near_radius(r, k);
  });

  s.drive_shell.reset(static_cast<drive_entry*>(alloc(n_drive * sizeof(drive_entry))));
  s.dslot_shell.reset(static_cast<dslot_entry*>(alloc(n_dslot * sizeof(dslot_entry))));
  drive_entry* drive = s.drive_shell.get();
  dslot_entry* dslot = s.dslot_shell.get();
  // malloc may return null for zero bytes, so null alone is no failure.
  if ((n_drive != 0 && drive == nullptr) || (n_dslot != 0 && dslot == nullptr)) return false;

  std::uint64_t i_drive = 0, i_dslot = 0;
  for_each_sphere_cell([&](int x, int y, int z, double r) {
    const std::uint32_t cell = cell_index(x, y, z);
    const double azimuth =
        std::atan2(static_cast<double>(y - CENTRE), static_cast<double>(x - CENTRE));
    double polar = 0.0;  // the centre cell: no division by zero, no drive test
    // The counting sweep agrees without this guard: the centre's depth is 30, outside the drive
    // shell.
    if (r > 1e-9) {
      polar = std::acos(static_cast<double>(z - CENTRE) / r);
      if (in_drive_shell(r)) {
        // At r = 28 this is exp(−1) ≈ 0.37; at the inner edge, r = 24, exp(−9) ≈ 0.0001.
        const double weight = std::exp(((-(SPHERE_RADIUS - r)) * (SPHERE_RADIUS - r)) * 0.25);
        drive[i_drive++] = {cell, static_cast<float>(azimuth), static_cast<float>(polar),
                            static_cast<float>(weight)};
      }
    }
    for (int k = 0; k < SLOTS; ++k)
      if (near_radius(r, k))
        dslot[i_dslot++] = {cell, static_cast<std::uint8_t>(k), static_cast<float>(azimuth),
                            static_cast<float>(polar)};
  });

  s.n_drive = n_drive;
  s.n_dslot = n_dslot;
  return true;
}

}  // namespace korvat
