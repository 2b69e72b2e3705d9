// The sine/cosine work of a kernel on its own: as many calls as the
// kernel's evaluations fill with every lane used, shared over the threads,
// on a small table of arguments drawn from the kernel's own (so SLEEF takes
// the same reduction paths) that stays in the first-level cache. Whatever a
// kernel costs beyond this is its own framework; this is the limit it could
// reach with the same sine and cosine.
//
// The wave step's joint sine and cosine (sin_cos_floor) are made as the
// processor level's own native-width calls make them, which is what the
// step's version for that level can best do:
//   x86-64-v4  maths::sin_cos8: one call of SLEEF's eight-wide AVX-512 form;
//   x86-64-v3  maths::sin_cos4n, SLEEF's four-wide AVX2 form called
//              directly (the AVX2 sweep's own entry), 16 vectors a call so
//              that the call itself costs next to nothing;
//   x86-64     maths::sin_cos, one scalar call a value.
// The cosine alone (cos8_calls, the readout's) is made in
// maths::cos8 calls at every level, as the readout makes it.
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

// `calls` calls of maths::cos8 at `threads` threads.
inline void cos8_calls(std::int64_t calls, int threads, const std::vector<double>& table) {
  constexpr std::int64_t PER_TABLE = FLOOR_TABLE / maths::LANES;
#pragma omp parallel num_threads(threads)
  {
    alignas(64) double c[maths::LANES];
    double keep = 0.0;
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < calls; ++i) {
      maths::cos8(table.data() + (i % PER_TABLE) * maths::LANES, c);
      keep += c[0];
    }
    benchmark::DoNotOptimize(keep);
  }
}

// `values` joint sines and cosines in the active level's native-width calls
// (see the top of this file), at `threads` threads.
inline void sin_cos_floor(std::int64_t values, int threads, const std::vector<double>& table) {
  const maths::cpu_level level = maths::active_cpu_level();
  // Values a call makes.
  const std::int64_t width =
      level == maths::cpu_level::v4 ? maths::LANES : (level == maths::cpu_level::v3 ? 64 : 1);
  const std::int64_t calls = (values + width - 1) / width;
  const std::int64_t per_table = static_cast<std::int64_t>(FLOOR_TABLE) / width;
#pragma omp parallel num_threads(threads)
  {
    alignas(64) double s[64], c[64];
    double keep = 0.0;
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < calls; ++i) {
      const double* x = table.data() + (i % per_table) * width;
      switch (level) {
        case maths::cpu_level::v4: maths::sin_cos8(x, s, c); break;
        case maths::cpu_level::v3: maths::sin_cos4n(x, s, c, 16); break;
        case maths::cpu_level::baseline: maths::sin_cos(*x, s, c); break;
      }
      keep += c[0];
    }
    benchmark::DoNotOptimize(keep);
  }
}

}  // namespace korvat::bench
