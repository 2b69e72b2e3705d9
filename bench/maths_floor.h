// The sine/cosine work of a kernel on its own: as many eight-wide calls as
// the kernel's evaluations fill with every lane used, shared over the
// threads, on a small table of arguments drawn from the kernel's own (so
// SLEEF takes the same reduction paths) that stays in the first-level
// cache. Whatever a kernel costs beyond this is its own framework; this is
// the limit it could reach with the same sine and cosine.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "maths/trig.h"

namespace korvat::bench {

// Arguments per table: 16 KiB of doubles.
inline constexpr std::size_t FLOOR_TABLE = 2048;

// Eight-wide calls that `evaluations` values fill.
inline std::int64_t full_calls(std::int64_t evaluations) {
  return (evaluations + maths::LANES - 1) / maths::LANES;
}

// Every (size / FLOOR_TABLE)-th argument, FLOOR_TABLE of them.
inline std::vector<double> floor_table(const std::vector<double>& all) {
  std::vector<double> table(FLOOR_TABLE);
  const std::size_t stride = all.size() / FLOOR_TABLE > 0 ? all.size() / FLOOR_TABLE : 1;
  for (std::size_t i = 0; i < FLOOR_TABLE; ++i) table[i] = all[(i * stride) % all.size()];
  return table;
}

// `calls` calls of maths::sin_cos8 (or maths::cos8) at `threads` threads.
template <bool SINE_TOO>
void trig_calls(std::int64_t calls, int threads, const std::vector<double>& table) {
  constexpr std::int64_t PER_TABLE = FLOOR_TABLE / maths::LANES;
#pragma omp parallel num_threads(threads)
  {
    alignas(64) double s[maths::LANES], c[maths::LANES];
    double keep = 0.0;
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < calls; ++i) {
      const double* x = table.data() + (i % PER_TABLE) * maths::LANES;
      if constexpr (SINE_TOO)
        maths::sin_cos8(x, s, c);
      else
        maths::cos8(x, c);
      keep += c[0];
    }
    benchmark::DoNotOptimize(keep);
  }
}

}  // namespace korvat::bench
