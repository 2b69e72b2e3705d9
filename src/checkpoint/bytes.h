// Fixed-width values at byte offsets of a checkpoint image, copied as they
// lie in memory (the format is little-endian, as is every machine we build
// for): no alignment is assumed and no value is interpreted on the way.
#pragma once

#include <cstring>
#include <type_traits>

namespace korvat::checkpoint_bytes {

template <typename T>
void put(unsigned char* image, std::size_t at, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(image + at, &value, sizeof value);
}

template <typename T>
T get(const unsigned char* image, std::size_t at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, image + at, sizeof value);
  return value;
}

}  // namespace korvat::checkpoint_bytes
