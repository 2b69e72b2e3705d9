// Arrays that own their memory and give it back with free(): the allocators
// stay injectable (calloc/malloc contract) so tests can make them fail.
#pragma once

#include <cstdlib>
#include <memory>

namespace korvat {

struct free_deleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using owned_array = std::unique_ptr<T[], free_deleter>;

}  // namespace korvat
