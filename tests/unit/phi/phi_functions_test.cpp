// The closed-form golden-ratio functions: Λ_φ, its floor-based fractional
// part, Ω, 1_eff, the per-tick values and the operator term.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "phi/phi_constants.h"
#include "phi/phi_functions.h"

namespace korvat {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double PHI = 1.618033988749895;
constexpr double PHI_INV = 0.6180339887498949;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

TEST(PhiFunctions, PublishedValuesMatchBitForBit) {
  EXPECT_EQ(omega_phi(1.0), 0.8780911141336518);
  EXPECT_EQ(one_eff(0, 2), 1.1030937682559208);
  EXPECT_EQ(one_eff(7, 19), 1.0924188402291388);
  // As the post-settle line and the state file print them.
  EXPECT_EQ(fixed(omega_phi(1.0), 6), "0.878091");
  EXPECT_EQ(fixed(one_eff(0, 2), 6), "1.103094");
  EXPECT_EQ(fixed(one_eff(7, 19), 6), "1.092419");
  EXPECT_EQ(fixed(one_eff(0, 2), 8), "1.10309377");
  EXPECT_EQ(fixed(one_eff(7, 19), 8), "1.09241884");
}

TEST(PhiFunctions, OmegaIsExactlyOneHalfForNonPositiveArguments) {
  for (double x : {0.0, -0.0, -3.0, -1e-300, -HUGE_VAL}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(omega_phi(x), 0.5);
  }
}

TEST(PhiFunctions, FractionalPartFloorsNegativePhases) {
  EXPECT_EQ(frac_part(-0.25), 0.75);
  EXPECT_EQ(frac_part(-2.0), 0.0);
  EXPECT_EQ(frac_part(1.75), 0.75);

  // Λ_φ(0.5) ≈ −0.99: its fractional part is a small positive value, and Ω
  // follows from that, not from the negative remainder.
  const double lambda = lambda_phi(0.5);
  EXPECT_LT(lambda, -0.98);
  EXPECT_GT(lambda, -1.0);
  const double f = frac_part(lambda);
  EXPECT_GT(f, 0.0);
  EXPECT_LT(f, 0.02);

  const double b = (0.5 * 0.6931471805599453) / 0.48121182505960347;
  const double ref_lambda = std::log(b) / 0.48121182505960347 - 0.5 * PHI_INV;
  const double ref_f = ref_lambda - std::floor(ref_lambda);
  const double ref_omega = (std::sin((ref_f * PI) * PHI) + 1.0) * 0.5;
  EXPECT_EQ(lambda, ref_lambda);
  EXPECT_EQ(omega_phi(0.5), ref_omega);
}

TEST(PhiFunctions, CorrectionFactorIsOneForUnitPrimeAndNeverBelowOne) {
  for (std::int32_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(one_eff(n, 1), 1.0);
    for (std::int32_t p : prime_tab) EXPECT_GE(one_eff(n, p), 1.0) << "P=" << p;
  }
}

TEST(PhiFunctions, TickZeroStandsForTickOne) {
  EXPECT_EQ(tick_arg(0), 1.0);
  EXPECT_EQ(tick_arg(0xFFFFFFFFu), 4294967295.0);
  EXPECT_EQ(lambda_tick(0), lambda_tick(1));
  EXPECT_EQ(omega_tick(0), omega_tick(1));
  EXPECT_EQ(z_tick(0), z_tick(1));
  for (std::uint32_t t : {0u, 1u}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(fixed(lambda_tick(t), 8), "0.44934924");
    EXPECT_EQ(fixed(omega_tick(t), 8), "0.87809111");
    EXPECT_EQ(fixed(z_tick(t), 8), "-0.12190889");
  }
  EXPECT_TRUE(std::isfinite(lambda_tick(0)));
}

TEST(PhiFunctions, OmegaSwingsAcrossItsRangeBetweenNeighbouringTicks) {
  EXPECT_NEAR(omega_tick(2), 0.009, 0.005);
  EXPECT_NEAR(omega_tick(4), 0.997, 0.002);
}

// With Ω = 1 the term reduces to PHI_COEFF·√(2^(k+1)·F·P)·1_eff, whose
// factors are all published values.
TEST(PhiFunctions, OperatorTermUsesTheTablesAtTheZeroBasedIndex) {
  EXPECT_EQ(operator_term(0, 1.0), 0.7427429446246816 * 2.0 * 1.0 * 1.1030937682559208);
  EXPECT_EQ(operator_term(7, 1.0),
            0.7427429446246816 * std::sqrt((256.0 * 21) * 19) * 1.0 * 1.0924188402291388);
  EXPECT_EQ(operator_term(3, 0.0), 0.0);
}

}  // namespace
}  // namespace korvat
