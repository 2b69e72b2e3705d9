/*
 * Allocates and clears the cell arrays through for_each_field, so neither operation keeps a field
 * list of its own.
 */
#include "lattice/fields.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "lattice/grid.h"

namespace korvat {

bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  bool all = true;
  for_each_field(f, [&](auto& field) {
    using T = typename std::remove_reference_t<decltype(field)>::element_type;
    field.reset(static_cast<T*>(alloc(CELLS, sizeof(T))));
    // Once false it stays false, but the remaining fields are still allocated.
    all = all && field;
  });
  return all;
}

void clear_step_fields(lattice_fields& f, std::uint32_t first, std::uint32_t count) {
  for_each_field(f, [&](auto& field) {
    // drive_map is told apart by address, since theta and amp share its type; the void cast lets
    // float fields be compared too.
    if (static_cast<const void*>(&field) != &f.drive_map)
      std::memset(field.get() + first, 0, count * sizeof field[0]);
  });
}

}  // namespace korvat
