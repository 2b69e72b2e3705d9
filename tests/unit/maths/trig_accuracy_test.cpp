// Accuracy of the sine and cosine against MPFR at 256 bits, in ULP of the
// true value, over the arguments the kernels see: phase differences below
// 4π in magnitude, the edges next to multiples of π/2, and the readout's
// and drive map's arguments up to 200. The measured maxima are printed; the
// bound asserted is the one trig.h states. Also: ±0, ±inf and NaN.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "maths/cpu_level.h"
#include "maths/pi.h"
#include "maths/trig.h"
#include "maths/trig_backend.h"

namespace korvat {
namespace {

// One way of computing the three results for an argument.
struct candidate {
  const char* name;
  void (*eval)(double x, double* s, double* c_joint, double* c_alone);
};

void eval_public(double x, double* s, double* cj, double* c) {
  maths::sin_cos(x, s, cj);
  *c = maths::cos(x);
}

#if defined(KORVAT_MATH_SLEEF)
// The non-FMA scalar forms, which a processor without FMA runs.
void eval_purec(double x, double* s, double* cj, double* c) {
  maths::detail::sin_cos_purec(x, s, cj);
  *c = maths::detail::cos_purec(x);
}
#endif

const candidate CANDIDATES[] = {
    {"sin_cos/cos", eval_public},
#if defined(KORVAT_MATH_SLEEF)
    {"sleef purec", eval_purec},
#endif
};

// |y − exact| in units of the last place of exact (2^-1074 at least).
class ulp_meter {
 public:
  ulp_meter() { mpfr_inits2(256, x_, s_, c_, d_, static_cast<mpfr_ptr>(nullptr)); }
  ~ulp_meter() { mpfr_clears(x_, s_, c_, d_, static_cast<mpfr_ptr>(nullptr)); }
  ulp_meter(const ulp_meter&) = delete;
  ulp_meter& operator=(const ulp_meter&) = delete;

  // Computes the true sine and cosine of x.
  void set(double x) {
    mpfr_set_d(x_, x, MPFR_RNDN);
    mpfr_sin_cos(s_, c_, x_, MPFR_RNDN);
  }
  double sin_error(double y) { return error(s_, y); }
  double cos_error(double y) { return error(c_, y); }

 private:
  double error(mpfr_t exact, double y) {
    if (std::isnan(y)) return std::numeric_limits<double>::infinity();
    if (mpfr_zero_p(exact)) return y == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    // |exact| lies in [2^(e−1), 2^e): its ULP is 2^(e−53), or 2^-1074 below.
    const long ulp_exp = std::max<long>(mpfr_get_exp(exact) - 53, -1074);
    mpfr_set_d(d_, y, MPFR_RNDN);
    mpfr_sub(d_, d_, exact, MPFR_RNDN);
    mpfr_mul_2si(d_, d_, -ulp_exp, MPFR_RNDN);
    return std::fabs(mpfr_get_d(d_, MPFR_RNDN));
  }
  mpfr_t x_, s_, c_, d_;
};

// A named set of arguments.
struct argument_range {
  const char* name;
  std::vector<double> (*make)();
};

std::vector<double> uniform(std::uint64_t seed, double lo, double hi, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = u(rng);
  return v;
}

// Magnitudes spread evenly in log10 from lo_exp to hi_exp, both signs.
std::vector<double> log_spread(std::uint64_t seed, double lo_exp, double hi_exp, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> e(lo_exp, hi_exp);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? -1.0 : 1.0) * std::pow(10.0, e(rng));
  return v;
}

// The doubles nearest k·π/2 for |k| ≤ k_max, and `width` ULPs either side.
std::vector<double> near_half_pi_multiples(int k_max, int width) {
  std::vector<double> v;
  mpfr_t m;
  mpfr_init2(m, 256);
  for (int k = -k_max; k <= k_max; ++k) {
    mpfr_const_pi(m, MPFR_RNDN);
    mpfr_mul_si(m, m, k, MPFR_RNDN);
    mpfr_div_2ui(m, m, 1, MPFR_RNDN);
    const double centre = mpfr_get_d(m, MPFR_RNDN);
    double up = centre, down = centre;
    v.push_back(centre);
    for (int j = 0; j < width; ++j) {
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, -HUGE_VAL);
      v.push_back(up);
      v.push_back(down);
    }
  }
  mpfr_clear(m);
  return v;
}

const argument_range RANGES[] = {
    {"phase differences |x| < 4pi",
     [] { return uniform(1, -maths::FOUR_PI, maths::FOUR_PI, 400000); }},
    {"|x| < 4pi, log-spread from 1e-300",
     [] { return log_spread(2, -300.0, std::log10(maths::FOUR_PI), 40000); }},
    {"next to k*pi/2, |x| <= 4pi, +-256 ULP", [] { return near_half_pi_multiples(8, 256); }},
    {"next to k*pi/2, |x| <= 200, +-16 ULP", [] { return near_half_pi_multiples(127, 16); }},
    {"readout and drive map |x| <= 200", [] { return uniform(3, -200.0, 200.0, 150000); }},
    {"drive map 20 <= x <= 60", [] { return uniform(4, 20.0, 60.0, 30000); }},
    {"drive map 150 <= x <= 200", [] { return uniform(5, 150.0, 200.0, 30000); }},
    {"wide 200 < |x| < 1e20", [] { return log_spread(6, std::log10(200.0), 20.0, 10000); }},
};

TEST(TrigAccuracy, ErrorStaysWithinTheStatedUlpBoundOnKernelArguments) {
  ulp_meter meter;
  std::printf("backend %s, path %s, bound %.2f ULP\n", maths::maths_backend_name(),
              maths::trig_isa_name(maths::active_cpu_level()), maths::MAX_ULP_ERROR);
  std::printf("%-38s %-12s %13s %13s %13s\n", "arguments", "functions", "sin", "sin_cos cos",
              "cos");
  double overall[3] = {0.0, 0.0, 0.0};
  for (const argument_range& range : RANGES) {
    const std::vector<double> args = range.make();
    for (const candidate& cand : CANDIDATES) {
      double worst[3] = {0.0, 0.0, 0.0};
      double worst_at[3] = {0.0, 0.0, 0.0};
      for (double x : args) {
        double s, cj, c;
        cand.eval(x, &s, &cj, &c);
        meter.set(x);
        const double err[3] = {meter.sin_error(s), meter.cos_error(cj), meter.cos_error(c)};
        for (int k = 0; k < 3; ++k) {
          if (err[k] > worst[k]) {
            worst[k] = err[k];
            worst_at[k] = x;
          }
          overall[k] = std::max(overall[k], err[k]);
        }
      }
      std::printf("%-38s %-12s %6.3f ULP   %6.3f ULP   %6.3f ULP\n", range.name, cand.name,
                  worst[0], worst[1], worst[2]);
      EXPECT_LE(worst[0], maths::MAX_ULP_ERROR)
          << range.name << ", " << cand.name << ": sine at x = " << worst_at[0];
      EXPECT_LE(worst[1], maths::MAX_ULP_ERROR)
          << range.name << ", " << cand.name << ": sin_cos cosine at x = " << worst_at[1];
      EXPECT_LE(worst[2], maths::MAX_ULP_ERROR)
          << range.name << ", " << cand.name << ": cos at x = " << worst_at[2];
    }
  }
  std::printf("largest: sin %.3f, sin_cos cos %.3f, cos %.3f ULP\n", overall[0], overall[1],
              overall[2]);
  ::testing::Test::RecordProperty("max_ulp_sin", std::to_string(overall[0]));
  ::testing::Test::RecordProperty("max_ulp_cos", std::to_string(std::max(overall[1], overall[2])));
}

TEST(TrigAccuracy, ZerosInfinitiesAndNaNGiveExactZerosOnesOrNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct special {
    double x;
    bool nan_results;  // otherwise sine x (the same zero), cosine exactly 1
  };
  const special cases[] = {{0.0, false}, {-0.0, false}, {inf, true},
                           {-inf, true}, {nan, true},   {-nan, true}};
  for (const special& sc : cases) {
    SCOPED_TRACE(sc.x);
    double s, cj, batch_x[maths::LANES], batch_s[maths::LANES], batch_c[maths::LANES],
        batch_cos[maths::LANES];
    maths::sin_cos(sc.x, &s, &cj);
    const double c = maths::cos(sc.x);
    std::fill(batch_x, batch_x + maths::LANES, sc.x);
    maths::sin_cos8(batch_x, batch_s, batch_c);
    maths::cos8(batch_x, batch_cos);
    for (double sine : {s, batch_s[3]}) {
      if (sc.nan_results)
        EXPECT_TRUE(std::isnan(sine));
      else
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sine), std::bit_cast<std::uint64_t>(sc.x));
    }
    for (double cosine : {cj, c, batch_c[5], batch_cos[7]}) {
      if (sc.nan_results)
        EXPECT_TRUE(std::isnan(cosine));
      else
        EXPECT_EQ(std::bit_cast<std::uint64_t>(cosine), std::bit_cast<std::uint64_t>(1.0));
    }
  }
}

}  // namespace
}  // namespace korvat
