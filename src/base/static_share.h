// The static contiguous partition every parallel loop uses: n items over P
// workers, q = n div P and r = n mod P; workers below r take q + 1 items,
// the others q, one run after another in worker order.
#pragma once

#include <cstdint>

namespace korvat {

struct item_range {
  std::uint64_t begin, end;
};

constexpr item_range static_share(std::uint64_t n, int worker, int workers) {
  const std::uint64_t q = n / static_cast<std::uint64_t>(workers);
  const std::uint64_t r = n % static_cast<std::uint64_t>(workers);
  const auto w = static_cast<std::uint64_t>(worker);
  const std::uint64_t begin = w < r ? w * (q + 1) : w * q + r;
  return {begin, begin + (w < r ? q + 1 : q)};
}

}  // namespace korvat
