// Cost of the maths module per value: the eight-wide sine/cosine at every
// processor level this processor runs (named by its instruction set)
// against the C library's scalar sincos, and the phase remainder by 2π
// against std::fmod, in scalar code and in loops vectorised for AVX2 and
// AVX-512. Arguments below 4π in magnitude, as the wave step's phase
// differences; the remainder also on the wave step's dividends (about
// 62832). The counter sec_per_value is the time per value (1.2n = 1.2 ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "maths/remainder.h"
#include "maths/trig.h"
#include "support/cpu_levels.h"

namespace {

using korvat::maths::cpu_level;

constexpr int COUNT = 4096;

const std::vector<double>& phase_differences() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-korvat::maths::FOUR_PI, korvat::maths::FOUR_PI);
    std::vector<double> x(COUNT);
    for (double& d : x) d = u(rng);
    return x;
  }();
  return v;
}

// (0.4·w + θ) + 62831.853071795864 for moderate w, as the wave step forms.
const std::vector<double>& step_dividends() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> w(-20.0, 20.0), theta(0.0, korvat::maths::TWO_PI);
    std::vector<double> x(COUNT);
    for (double& d : x) d = (0.4 * w(rng) + theta(rng)) + 62831.853071795864;
    return x;
  }();
  return v;
}

void per_value(benchmark::State& state) {
  state.counters["sec_per_value"] = benchmark::Counter(
      COUNT, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_sin_cos8(benchmark::State& state, cpu_level level) {
  const korvat::test::forced_level forced(level);
  if (!forced.ok()) {
    state.SkipWithError("path not supported by this processor");
    return;
  }
  const std::vector<double>& x = phase_differences();
  std::vector<double> s(COUNT), c(COUNT);
  for (auto _ : state) {
    for (int i = 0; i < COUNT; i += korvat::maths::LANES)
      korvat::maths::sin_cos8(&x[i], &s[i], &c[i]);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK_CAPTURE(BM_sin_cos8, scalar, cpu_level::baseline);
BENCHMARK_CAPTURE(BM_sin_cos8, avx2, cpu_level::v3);
BENCHMARK_CAPTURE(BM_sin_cos8, avx512, cpu_level::v4);

void BM_cos8(benchmark::State& state, cpu_level level) {
  const korvat::test::forced_level forced(level);
  if (!forced.ok()) {
    state.SkipWithError("path not supported by this processor");
    return;
  }
  const std::vector<double>& x = phase_differences();
  std::vector<double> c(COUNT);
  for (auto _ : state) {
    for (int i = 0; i < COUNT; i += korvat::maths::LANES) korvat::maths::cos8(&x[i], &c[i]);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK_CAPTURE(BM_cos8, scalar, cpu_level::baseline);
BENCHMARK_CAPTURE(BM_cos8, avx2, cpu_level::v3);
BENCHMARK_CAPTURE(BM_cos8, avx512, cpu_level::v4);

// The baseline: the C library's scalar sincos, called directly.
void BM_libm_sincos(benchmark::State& state) {
  const std::vector<double>& x = phase_differences();
  std::vector<double> s(COUNT), c(COUNT);
  for (auto _ : state) {
    for (int i = 0; i < COUNT; ++i) ::sincos(x[i], &s[i], &c[i]);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK(BM_libm_sincos);

const std::vector<double>& dividends(const benchmark::State& state) {
  return state.range(0) == 0 ? phase_differences() : step_dividends();
}

void BM_fmod(benchmark::State& state) {
  const std::vector<double>& v = dividends(state);
  std::vector<double> r(COUNT);
  for (auto _ : state) {
    for (int i = 0; i < COUNT; ++i) r[i] = std::fmod(v[i], korvat::maths::TWO_PI);
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK(BM_fmod)->ArgName("step_dividends")->Arg(0)->Arg(1);

// Scalar code built for baseline x86-64: std::fma is a library call here.
void BM_remainder_two_pi(benchmark::State& state) {
  const std::vector<double>& v = dividends(state);
  std::vector<double> r(COUNT);
  for (auto _ : state) {
    for (int i = 0; i < COUNT; ++i) r[i] = korvat::maths::remainder_two_pi(v[i]);
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK(BM_remainder_two_pi)->ArgName("step_dividends")->Arg(0)->Arg(1);

// The kernels' form: the short path per lane in a vectorised loop, exact
// redo of the (here absent) out-of-range lanes.
[[gnu::always_inline]] inline void remainders(const double* v, double* r) {
  long long slow = 0;
#pragma omp simd reduction(| : slow)
  for (int i = 0; i < COUNT; ++i) {
    r[i] = korvat::maths::remainder_two_pi_short(v[i]);
    slow |= !korvat::maths::remainder_two_pi_short_ok(v[i]);
  }
  if (slow)
    for (int i = 0; i < COUNT; ++i) r[i] = korvat::maths::remainder_two_pi(v[i]);
}
__attribute__((target("avx2,fma"))) void remainders_avx2(const double* v, double* r) {
  remainders(v, r);
}
__attribute__((target("avx512f,fma"))) void remainders_avx512(const double* v, double* r) {
  remainders(v, r);
}

void BM_remainder_two_pi_vectorised(benchmark::State& state, cpu_level level) {
  if (!korvat::maths::cpu_level_runs(level)) {
    state.SkipWithError("instruction set not supported by this processor");
    return;
  }
  const std::vector<double>& v = dividends(state);
  std::vector<double> r(COUNT);
  for (auto _ : state) {
    if (level == cpu_level::v4)
      remainders_avx512(v.data(), r.data());
    else
      remainders_avx2(v.data(), r.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  per_value(state);
}
BENCHMARK_CAPTURE(BM_remainder_two_pi_vectorised, avx2, cpu_level::v3)
    ->ArgName("step_dividends")
    ->Arg(0)
    ->Arg(1);
BENCHMARK_CAPTURE(BM_remainder_two_pi_vectorised, avx512, cpu_level::v4)
    ->ArgName("step_dividends")
    ->Arg(0)
    ->Arg(1);

}  // namespace
