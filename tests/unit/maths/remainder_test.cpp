// The phase remainder by 2π against std::fmod(v, TWO_PI), bit for bit (a
// difference in the sign of a zero or a NaN's bits counts), on millions of
// dividends: those the wave step forms, the whole range up to ±1e12 and
// beyond the short path's limit, values a few ULP from multiples of TWO_PI,
// subnormals, zeros, infinities and NaNs. The short path is also run in a
// loop vectorised for AVX2 and AVX-512, as a kernel runs it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "maths/remainder.h"
#include "maths/remainder4.h"
#include "maths/remainder8.h"

namespace korvat {
namespace {

using maths::TWO_PI;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Dividends of the wave step: (0.4·w + θ) + 62831.853071795864, with |w|
// spread in log10 from 1e-300 to 1e12 and θ a phase in (−2π, 2π).
std::vector<double> wave_step_dividends() {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> e(-300.0, 12.0), theta(-TWO_PI, TWO_PI);
  std::vector<double> v(2000000);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double w = (i % 2 ? -1.0 : 1.0) * std::pow(10.0, e(rng));
    v[i] = (0.4 * w + theta(rng)) + 62831.853071795864;
  }
  return v;
}

std::vector<double> uniform_dividends() {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> u(-1e12, 1e12);
  std::vector<double> v(1000000);
  for (double& x : v) x = u(rng);
  return v;
}

// Magnitudes from the subnormals to 1e16, across the short path's limit.
std::vector<double> log_spread_dividends() {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> e(-320.0, 16.0);
  std::vector<double> v(1000000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? -1.0 : 1.0) * std::pow(10.0, e(rng));
  return v;
}

// k·TWO_PI (rounded) and 8 ULP either side, both signs: every k up to 5000,
// random k up to 1e6, and a few up to 2^47, where the quotient is largest.
std::vector<double> near_multiples() {
  std::vector<std::int64_t> ks;
  for (std::int64_t k = 1; k <= 5000; ++k) ks.push_back(k);
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<std::int64_t> small(5001, 1000000),
      large(1000001, std::int64_t{1} << 47);
  for (int i = 0; i < 30000; ++i) ks.push_back(small(rng));
  for (int i = 0; i < 2000; ++i) ks.push_back(large(rng));
  std::vector<double> v;
  for (std::int64_t k : ks) {
    const double centre = static_cast<double>(k) * TWO_PI;
    double up = centre, down = centre;
    for (int j = 0; j <= 8; ++j) {
      for (double x : {up, down}) {
        v.push_back(x);
        v.push_back(-x);
      }
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, 0.0);
    }
  }
  return v;
}

std::vector<double> special_dividends() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double limit = maths::REMAINDER_SHORT_LIMIT;
  std::vector<double> v = {0.0,
                           std::numeric_limits<double>::denorm_min(),
                           std::bit_cast<double>(0x000FFFFFFFFFFFFFull),  // largest subnormal
                           std::bit_cast<double>(0x0000000123456789ull),
                           std::numeric_limits<double>::min(),
                           1e-300,
                           maths::PI,
                           TWO_PI,
                           std::nextafter(TWO_PI, 0.0),
                           std::nextafter(TWO_PI, 8.0),
                           TWO_PI / 2.0 * 1.0000000000000002,
                           3.0 * maths::PI,
                           4.0,
                           8.0,
                           limit,
                           std::nextafter(limit, 0.0),
                           std::nextafter(limit, inf),
                           0x1p52,
                           1e15,
                           1e16,
                           1e300,
                           std::numeric_limits<double>::max(),
                           inf,
                           nan,
                           std::bit_cast<double>(0x7FF80000DEADBEEFull)};
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

struct dividend_set {
  const char* name;
  std::vector<double> (*make)();
};

const dividend_set SETS[] = {
    {"wave step (0.4w + theta) + 62831.85, |w| <= 1e12", wave_step_dividends},
    {"uniform in +-1e12", uniform_dividends},
    {"log-spread 1e-320 to 1e16, both signs", log_spread_dividends},
    {"k*TWO_PI +-8 ULP, k up to 1e6 and 2^47", near_multiples},
    {"zeros, subnormals, limits, huge, inf, NaN", special_dividends},
};

TEST(RemainderTwoPi, EqualsFmodBitForBitEverywhere) {
  for (const dividend_set& set : SETS) {
    const std::vector<double> v = set.make();
    long wrong = 0, short_wrong = 0, short_count = 0;
    for (double x : v) {
      const double want = std::fmod(x, TWO_PI);
      if (bits(maths::remainder_two_pi(x)) != bits(want) && ++wrong <= 5)
        ADD_FAILURE() << set.name << ": v = " << std::hexfloat << x << " gives "
                      << maths::remainder_two_pi(x) << ", fmod " << want << std::defaultfloat;
      if (maths::remainder_two_pi_short_ok(x)) {
        ++short_count;
        if (bits(maths::remainder_two_pi_short(x)) != bits(want) && ++short_wrong <= 5)
          ADD_FAILURE() << set.name << ": short path, v = " << std::hexfloat << x
                        << std::defaultfloat;
      }
    }
    EXPECT_EQ(wrong, 0) << set.name;
    EXPECT_EQ(short_wrong, 0) << set.name;
    std::printf("%-50s %8zu dividends (%ld on the short path): all equal fmod\n", set.name,
                v.size(), short_count);
  }
}

// The kernels' way of using the short path: per lane in a vectorised loop,
// with the out-of-range lanes collected.
template <typename Loop>
void check_vector_loop(Loop loop) {
  std::vector<double> v = wave_step_dividends();
  const std::vector<double> more = special_dividends();
  v.insert(v.begin() + 1000, more.begin(), more.end());
  std::vector<double> r(v.size());
  const long long slow = loop(v.data(), r.data(), static_cast<int>(v.size()));
  EXPECT_NE(slow, 0) << "the specials are outside the short path";
  long wrong = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!maths::remainder_two_pi_short_ok(v[i])) continue;
    if (bits(r[i]) != bits(std::fmod(v[i], TWO_PI)) && ++wrong <= 5)
      ADD_FAILURE() << "v = " << std::hexfloat << v[i] << std::defaultfloat;
  }
  EXPECT_EQ(wrong, 0);
}

// Inlined into each caller, so it is vectorised for the caller's target.
[[gnu::always_inline]] inline long long remainder_loop(const double* v, double* r, int n) {
  long long slow = 0;
#pragma omp simd reduction(| : slow)
  for (int i = 0; i < n; ++i) {
    r[i] = maths::remainder_two_pi_short(v[i]);
    slow |= !maths::remainder_two_pi_short_ok(v[i]);
  }
  return slow;
}

__attribute__((target("avx2,fma"))) long long remainders_avx2(const double* v, double* r, int n) {
  return remainder_loop(v, r, n);
}
__attribute__((target("avx512f,fma"))) long long remainders_avx512(const double* v, double* r,
                                                                   int n) {
  return remainder_loop(v, r, n);
}

TEST(RemainderTwoPi, ShortPathVectorisedForAvx2MatchesFmod) {
  if (!maths::cpu_level_runs(maths::cpu_level::v3)) GTEST_SKIP() << "not x86-64-v3";
  check_vector_loop(remainders_avx2);
}

TEST(RemainderTwoPi, ShortPathVectorisedForAvx512MatchesFmod) {
  if (!maths::cpu_level_runs(maths::cpu_level::v4)) GTEST_SKIP() << "not x86-64-v4";
  check_vector_loop(remainders_avx512);
}

// Every dividend set in vectors as the vectorised wave steps take them:
// eight lanes with AVX-512, four with AVX2. The specials make vectors that
// mix short-path lanes with others.
__attribute__((target("avx512f"))) void remainders8(const double* v, double* r) {
  _mm512_storeu_pd(r, maths::remainder_two_pi8(_mm512_loadu_pd(v)));
}
__attribute__((target("avx2,fma"))) void remainders4(const double* v, double* r) {
  _mm256_storeu_pd(r, maths::remainder_two_pi4(_mm256_loadu_pd(v)));
}

struct lane_form {
  const char* name;
  maths::cpu_level level;
  std::size_t lanes;
  void (*remainders)(const double* v, double* r);
};

void PrintTo(const lane_form& form, std::ostream* os) { *os << form.name << " lanes"; }

class RemainderLanes : public ::testing::TestWithParam<lane_form> {};

TEST_P(RemainderLanes, EveryLaneEqualsFmodBitForBit) {
  const lane_form& form = GetParam();
  if (!maths::cpu_level_runs(form.level))
    GTEST_SKIP() << "not " << maths::cpu_level_name(form.level);
  for (const dividend_set& set : SETS) {
    std::vector<double> v = set.make();
    v.resize((v.size() + form.lanes - 1) / form.lanes * form.lanes, 1.0);
    std::vector<double> r(v.size());
    for (std::size_t i = 0; i < v.size(); i += form.lanes) form.remainders(&v[i], &r[i]);
    long wrong = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (bits(r[i]) != bits(std::fmod(v[i], TWO_PI)) && ++wrong <= 5)
        ADD_FAILURE() << set.name << ": v = " << std::hexfloat << v[i] << " gives " << r[i]
                      << std::defaultfloat;
    EXPECT_EQ(wrong, 0) << set.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RemainderLanes,
                         ::testing::Values(lane_form{"eight", maths::cpu_level::v4, 8, remainders8},
                                           lane_form{"four", maths::cpu_level::v3, 4, remainders4}),
                         [](const auto& p) { return std::string(p.param.name) + "_lanes"; });

}  // namespace
}  // namespace korvat
