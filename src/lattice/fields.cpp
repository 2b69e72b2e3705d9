#include "lattice/fields.h"

#include <cstdlib>

#include "lattice/grid.h"

namespace korvat {

bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  f.theta = static_cast<double*>(alloc(CELLS, sizeof(double)));
  f.amp = static_cast<double*>(alloc(CELLS, sizeof(double)));
  f.drive_map = static_cast<double*>(alloc(CELLS, sizeof(double)));
  f.t_fwd = static_cast<float*>(alloc(CELLS, sizeof(float)));
  f.t_bwd = static_cast<float*>(alloc(CELLS, sizeof(float)));
  f.t_pace = static_cast<float*>(alloc(CELLS, sizeof(float)));
  f.t_spin = static_cast<float*>(alloc(CELLS, sizeof(float)));
  return f.theta && f.amp && f.drive_map && f.t_fwd && f.t_bwd && f.t_pace && f.t_spin;
}

void free_fields(lattice_fields& f) {
  std::free(f.theta);
  std::free(f.amp);
  std::free(f.drive_map);
  std::free(f.t_fwd);
  std::free(f.t_bwd);
  std::free(f.t_pace);
  std::free(f.t_spin);
  f.theta = f.amp = f.drive_map = nullptr;
  f.t_fwd = f.t_bwd = f.t_pace = f.t_spin = nullptr;
}

}  // namespace korvat
