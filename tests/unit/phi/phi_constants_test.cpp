// The golden-ratio constants: each parsed constant is the double nearest its
// exact value, so none of them may be derived from another in doubles.
#include <gtest/gtest.h>

#include <cmath>

#include "phi/phi_constants.h"

namespace korvat {
namespace {

TEST(PhiConstants, HoldTheNearestDoublesBitForBit) {
  const phi_constants& k = phi();
  EXPECT_EQ(k.PHI, 1.618033988749895);
  EXPECT_EQ(k.PHI_INV, 0.6180339887498949);
  EXPECT_EQ(k.ONE_MPHI, 0.38196601125010515);
  EXPECT_EQ(k.SQRT_PHI, 1.272019649514069);
  EXPECT_EQ(k.PHI_COEFF, 0.7427429446246816);
  EXPECT_EQ(k.LN_PHI, 0.48121182505960347);
  EXPECT_EQ(k.LN2, 0.6931471805599453);
}

TEST(PhiConstants, ReciprocalAndComplementSitOneUlpAboveTheirDoubleDerivations) {
  const phi_constants& k = phi();
  const double derived_inv = 1.0 / k.PHI;
  const double derived_one_mphi = 1.0 - k.PHI_INV;
  EXPECT_EQ(derived_inv, 0.6180339887498948);
  EXPECT_EQ(derived_one_mphi, 0.3819660112501051);
  EXPECT_EQ(k.PHI_INV, std::nextafter(derived_inv, 1.0));
  EXPECT_EQ(k.ONE_MPHI, std::nextafter(derived_one_mphi, 1.0));
}

}  // namespace
}  // namespace korvat
