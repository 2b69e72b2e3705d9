#include "lattice/fields.h"

#include <cstdlib>
#include <type_traits>

#include "lattice/grid.h"

namespace korvat {

bool alloc_fields(lattice_fields& f, zero_alloc_fn alloc) {
  if (alloc == nullptr) alloc = std::calloc;
  bool all = true;
  for_each_field(f, [&](auto& field) {
    using T = typename std::remove_reference_t<decltype(field)>::element_type;
    field.reset(static_cast<T*>(alloc(CELLS, sizeof(T))));
    all = all && field;
  });
  return all;
}

}  // namespace korvat
