// Every processor level this processor runs, forced in turn, gives in each
// lane of the eight-wide and batch forms the scalar form's bits, on a million
// arguments: phase differences, the readout's range, tiny, huge and special
// values, in runs of like values and shuffled so that vectors mix them. The
// level is probed once and moves every kernel together.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "maths/trig.h"
#include "support/cpu_levels.h"

namespace korvat {
namespace {

using maths::cpu_level;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Half a million arguments in runs of like values, then the same shuffled.
const std::vector<double>& arguments() {
  static const std::vector<double> args = [] {
    std::mt19937_64 rng(20240611);
    std::vector<double> v;
    auto add_uniform = [&](double lo, double hi, int n) {
      std::uniform_real_distribution<double> u(lo, hi);
      for (int i = 0; i < n; ++i) v.push_back(u(rng));
    };
    auto add_log_spread = [&](double lo_exp, double hi_exp, int n) {
      std::uniform_real_distribution<double> e(lo_exp, hi_exp);
      for (int i = 0; i < n; ++i) v.push_back((i % 2 ? -1.0 : 1.0) * std::pow(10.0, e(rng)));
    };
    add_uniform(-maths::FOUR_PI, maths::FOUR_PI, 250000);
    add_uniform(-200.0, 200.0, 100000);
    add_log_spread(-310.0, 13.0, 50000);  // subnormal to just below SLEEF's slow reduction
    add_log_spread(13.0, 308.0, 50000);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {
        0.0,
        -0.0,
        inf,
        -inf,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::bit_cast<double>(0x7FF80000DEADBEEFull),  // a NaN with a payload
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        1e14,
        std::nextafter(1e14, 0.0),
        -1e14,
        1e299,
        1e300};
    while (v.size() < 500000)
      for (double s : specials) v.push_back(s);
    v.resize(500000);
    std::vector<double> shuffled = v;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    v.insert(v.end(), shuffled.begin(), shuffled.end());
    return v;
  }();
  return args;
}

// Named by the sine/cosine's instruction set at each level (scalar, avx2,
// avx512).
class TrigPath : public ::testing::TestWithParam<cpu_level> {};

TEST_P(TrigPath, EightWideFormsGiveTheScalarBitsInEveryLane) {
  const cpu_level level = GetParam();
  const test::forced_level forced(level);
  if (!forced.ok())
    GTEST_SKIP() << "this processor cannot run the " << maths::trig_isa_name(level) << " path";
  ASSERT_EQ(maths::trig_level(), level);

  const std::vector<double>& x = arguments();
  long sin_cos_mismatches = 0, cos_mismatches = 0;
  for (std::size_t i = 0; i + maths::LANES <= x.size(); i += maths::LANES) {
    double s[maths::LANES], c[maths::LANES], c_alone[maths::LANES];
    maths::sin_cos8(&x[i], s, c);
    maths::cos8(&x[i], c_alone);
    for (int lane = 0; lane < maths::LANES; ++lane) {
      double want_s, want_c;
      maths::sin_cos(x[i + lane], &want_s, &want_c);
      if (bits(s[lane]) != bits(want_s) || bits(c[lane]) != bits(want_c)) {
        if (++sin_cos_mismatches <= 5)
          ADD_FAILURE() << "sin_cos8 lane " << lane << " of x = " << x[i + lane] << " (element "
                        << i + lane << ") gives " << s[lane] << ", " << c[lane] << " against "
                        << want_s << ", " << want_c;
      }
      if (bits(c_alone[lane]) != bits(maths::cos(x[i + lane]))) {
        if (++cos_mismatches <= 5)
          ADD_FAILURE() << "cos8 lane " << lane << " of x = " << x[i + lane] << " (element "
                        << i + lane << ")";
      }
    }
  }
  EXPECT_EQ(sin_cos_mismatches, 0);
  EXPECT_EQ(cos_mismatches, 0);

  // The batch form, in batches of 1 to 6 groups, against sin_cos8 group by
  // group (which matches the scalar form, as just checked).
  long batch_mismatches = 0;
  std::vector<double> s(x.size()), c(x.size());
  const std::size_t all_groups = x.size() / maths::LANES;
  for (std::size_t g = 0, n = 1; g < all_groups; g += n, n = n % 6 + 1) {
    n = std::min(n, all_groups - g);
    const std::size_t i = g * maths::LANES;
    maths::sin_cos8n(&x[i], &s[i], &c[i], static_cast<int>(n));
  }
  for (std::size_t i = 0; i + maths::LANES <= x.size(); i += maths::LANES) {
    double want_s[maths::LANES], want_c[maths::LANES];
    maths::sin_cos8(&x[i], want_s, want_c);
    for (int lane = 0; lane < maths::LANES; ++lane)
      if (bits(s[i + lane]) != bits(want_s[lane]) || bits(c[i + lane]) != bits(want_c[lane])) {
        if (++batch_mismatches <= 5)
          ADD_FAILURE() << "sin_cos8n lane " << lane << " of x = " << x[i + lane] << " (element "
                        << i + lane << ")";
      }
  }
  EXPECT_EQ(batch_mismatches, 0);

  // The four-wide batch that the AVX2 kernels call directly, at the levels
  // whose code may call it, in batches of 1 to 7 groups of four against the
  // scalar form.
  if (level != cpu_level::baseline) {
    long four_mismatches = 0;
    std::vector<double> s4(x.size()), c4(x.size());
    const std::size_t quads = x.size() / 4;
    for (std::size_t g = 0, n = 1; g < quads; g += n, n = n % 7 + 1) {
      n = std::min(n, quads - g);
      maths::sin_cos4n(&x[4 * g], &s4[4 * g], &c4[4 * g], static_cast<int>(n));
    }
    for (std::size_t i = 0; i < 4 * quads; ++i) {
      double want_s, want_c;
      maths::sin_cos(x[i], &want_s, &want_c);
      if ((bits(s4[i]) != bits(want_s) || bits(c4[i]) != bits(want_c)) && ++four_mismatches <= 5)
        ADD_FAILURE() << "sin_cos4n element " << i << ", x = " << x[i];
    }
    EXPECT_EQ(four_mismatches, 0);
  }
  std::printf(
      "%s path (%s): %zu arguments, sin_cos8, sin_cos8n%s and cos8 match the scalar forms\n",
      maths::trig_isa_name(level), maths::maths_backend_name(), x.size(),
      level != cpu_level::baseline ? ", sin_cos4n" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryPath, TrigPath, ::testing::ValuesIn(test::ALL_LEVELS),
                         [](const ::testing::TestParamInfo<cpu_level>& param) {
                           return std::string(maths::trig_isa_name(param.param));
                         });

// The process starts at the best level the processor runs, unless
// KORVAT_CPU_LEVEL holds it lower. KORVAT_EXPECT_PATH (scalar, avx2 or
// avx512) says which one it must be, e.g. on an emulated processor without
// AVX-512, where the AVX2 path must be the one chosen.
TEST(TrigPathSelection, StartsOnTheBestPathTheProcessorSupports) {
  EXPECT_TRUE(maths::cpu_level_runs(maths::active_cpu_level()));
  EXPECT_EQ(maths::trig_level(), maths::active_cpu_level());
  if (std::getenv("KORVAT_CPU_LEVEL") == nullptr) {
    EXPECT_EQ(maths::active_cpu_level(), maths::best_cpu_level());
    EXPECT_EQ(maths::best_cpu_level(), test::runnable_levels().back());
  }
  if (const char* expected = std::getenv("KORVAT_EXPECT_PATH")) {
    EXPECT_STREQ(maths::trig_isa_name(maths::active_cpu_level()), expected);
  }
  std::printf("backend %s, path %s\n", maths::maths_backend_name(),
              maths::trig_isa_name(maths::active_cpu_level()));
}

// One call moves every kernel to a level (the sine/cosine that
// maths/trig.h runs on included); a level the processor does not run is
// refused and changes nothing.
TEST(CpuLevel, ForcingALevelMovesEveryKernelTogether) {
  const cpu_level start = maths::active_cpu_level();
  for (const cpu_level l : test::ALL_LEVELS) {
    SCOPED_TRACE(maths::cpu_level_name(l));
    if (!maths::cpu_level_runs(l)) {
      EXPECT_FALSE(maths::force_cpu_level(l));
      EXPECT_EQ(maths::active_cpu_level(), start);
      continue;
    }
    ASSERT_TRUE(maths::force_cpu_level(l));
    EXPECT_EQ(maths::active_cpu_level(), l);
    EXPECT_EQ(maths::trig_level(), l);
  }
  ASSERT_TRUE(maths::force_cpu_level(start));
  EXPECT_EQ(maths::active_cpu_level(), start);
  EXPECT_EQ(maths::trig_level(), start);
}

TEST(CpuLevel, NamesReadBack) {
  for (const cpu_level l : test::ALL_LEVELS) {
    cpu_level read = cpu_level::baseline;
    ASSERT_TRUE(maths::parse_cpu_level(maths::cpu_level_name(l), read));
    EXPECT_EQ(read, l);
  }
  cpu_level read;
  for (const char* bad : {"", "v5", "X86-64-V3", "x86-64-v3 ", "avx2"})
    EXPECT_FALSE(maths::parse_cpu_level(bad, read)) << bad;
  EXPECT_TRUE(maths::parse_cpu_level("v3", read));
  EXPECT_EQ(read, cpu_level::v3);
}

#if defined(KORVAT_MATH_LIBM)
TEST(TrigLibm, EveryFormIsTheCLibraryBitForBit) {
  const std::vector<double>& x = arguments();
  for (cpu_level level : test::runnable_levels()) {
    const test::forced_level forced(level);
    for (std::size_t i = 0; i + maths::LANES <= x.size(); i += 13 * maths::LANES) {
      double s[maths::LANES], c[maths::LANES], c_alone[maths::LANES];
      maths::sin_cos8(&x[i], s, c);
      maths::cos8(&x[i], c_alone);
      for (int lane = 0; lane < maths::LANES; ++lane) {
        double want_s, want_c;
        ::sincos(x[i + lane], &want_s, &want_c);
        ASSERT_EQ(bits(s[lane]), bits(want_s)) << x[i + lane];
        ASSERT_EQ(bits(c[lane]), bits(want_c)) << x[i + lane];
        ASSERT_EQ(bits(c_alone[lane]), bits(std::cos(x[i + lane]))) << x[i + lane];
      }
    }
  }
}
#endif

}  // namespace
}  // namespace korvat
