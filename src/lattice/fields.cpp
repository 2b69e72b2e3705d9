#include "lattice/fields.h"

#include <cstdlib>

#include "lattice/grid.h"

namespace korvat {

namespace {

template <typename T>
owned_array<T> alloc_cells(zero_alloc_fn alloc) {
  return owned_array<T>(static_cast<T*>(alloc(CELLS, sizeof(T))));
}

}  // namespace

bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  f.theta = alloc_cells<double>(alloc);
  f.amp = alloc_cells<double>(alloc);
  f.drive_map = alloc_cells<double>(alloc);
  f.t_fwd = alloc_cells<float>(alloc);
  f.t_bwd = alloc_cells<float>(alloc);
  f.t_pace = alloc_cells<float>(alloc);
  f.t_spin = alloc_cells<float>(alloc);
  return f.theta && f.amp && f.drive_map && f.t_fwd && f.t_bwd && f.t_pace && f.t_spin;
}

}  // namespace korvat
