// Kuramoto order parameter, bases and the adaptive lock state.
#include "readout/kuramoto.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "readout/lock_tables.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

using slots = std::array<double, 32>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Slots that are not listed are zero, so a case names just the ones that contribute.
slots with(std::initializer_list<std::pair<int, double>> set) {
  slots s{};
  for (auto [k, x] : set) s[k] = x;
  return s;
}

// The same seed gives the same vector, so failures can be repeated. The range 0 to 2 matches the
// largest value that normalisation produces.
slots random_slots(std::uint64_t seed) {
  test::rng r(seed);
  slots s;
  for (double& v : s) v = r.uniform(0.0, 2.0);
  return s;
}

// Starts from a fresh state, so nothing carries over between calls. The default spin maximum of
// 0.5 selects SUSTAIN.
kuramoto_state update(const slots& v, std::uint32_t tick, float t_spin_max = 0.5f) {
  kuramoto_state k;
  k.lock_state = -1;  // every field must be written
  k.kur_bases[0] = k.kur_bases[1] = k.kur_bases[2] = k.kur_bases[3] = -1;
  update_kuramoto(k, v, tick, t_spin_max);
  return k;
}

// Compares R and Psi with no tolerance, for inputs that must lead to the very same arithmetic.
void expect_same(const kuramoto_state& a, const kuramoto_state& b) {
  EXPECT_TRUE(test::same_bits(a.kur_R, b.kur_R)) << a.kur_R << " vs " << b.kur_R;
  EXPECT_TRUE(test::same_bits(a.kur_Psi, b.kur_Psi)) << a.kur_Psi << " vs " << b.kur_Psi;
  for (int s = 0; s < 4; ++s) EXPECT_EQ(a.kur_bases[s], b.kur_bases[s]) << "strand " << s;
  EXPECT_EQ(a.lock_state, b.lock_state);
}

struct order_case {
  const char* name;
  slots v;
  double R, Psi;
  std::array<int, 4> bases;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// a dump of the struct's bytes.
void PrintTo(const order_case& c, std::ostream* os) { *os << c.name; }

class OrderParameter : public ::testing::TestWithParam<order_case> {};

// Exact comparison works because the cases have at most one non-zero strand: a mean of 2.0 divided
// by the four strands gives a magnitude of exactly 0.5.
TEST_P(OrderParameter, TickZeroGivesMagnitudeAngleAndBases) {
  const order_case& c = GetParam();
  const kuramoto_state k = update(c.v, 0);
  EXPECT_EQ(k.kur_R, c.R);
  EXPECT_EQ(k.kur_Psi, c.Psi);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(k.kur_bases[s], c.bases[s]) << "strand " << s;
}

// With strand one alone, Psi is π/2, and the strands at 0, π/2, π and 3π/2 lie 3π/2, 0, π/2 and π
// past it, giving bases 3, 0, 1, 2. With all slots zero the angle is 0 and the strand phases
// themselves select the bases.
INSTANTIATE_TEST_SUITE_P(Cases, OrderParameter,
                         ::testing::Values(
                             // The fourth strand lands a hair below 3π/2 and truncates to G.
                             order_case{"all_zero", slots{}, 0.0, 0.0, {0, 1, 2, 2}},
                             order_case{"strand_zero_at_two",
                                        with({{0, 2.0}, {1, 2.0}, {2, 2.0}, {3, 2.0}}),
                                        0.5,
                                        0.0,
                                        {0, 1, 2, 2}},
                             order_case{"strand_one_at_two",
                                        with({{4, 2.0}, {5, 2.0}, {6, 2.0}, {7, 2.0}}),
                                        0.5,
                                        1.5707963267948966,
                                        {3, 0, 1, 2}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each pair shares its low byte: 256 ends in 0x00, 0x1FF in 0xFF and 0xABCDEF17 in 0x17. Tick 64
// turns the strands by 2π·64/255, about 1.577 rad.
TEST(OrderParameter, OnlyTheLowEightBitsOfTheTickEnter) {
  const slots v = random_slots(3);
  expect_same(update(v, 0), update(v, 256));
  expect_same(update(v, 0xFF), update(v, 0x1FF));
  expect_same(update(v, 0x17), update(v, 0xABCDEF17u));
  // A tick that does differ in its low byte turns the strands.
  EXPECT_NE(update(v, 0).kur_Psi, update(v, 64).kur_Psi);
}

// All strands turn by the same angle, so R stays put up to rounding. The divisor is 255, not 256:
// tick 255 is a full turn and lands back on the phase of tick 0, while tick 85 is a third of a
// turn.
TEST(OrderParameter, TickTurnsTheMeanPhaseByTwoPiTickOver255) {
  const slots v = random_slots(7);
  const kuramoto_state at0 = update(v, 0);
  for (std::uint32_t tick : {1u, 85u, 128u, 254u, 255u}) {
    SCOPED_TRACE(tick);
    const kuramoto_state k = update(v, tick);
    EXPECT_NEAR(k.kur_R, at0.kur_R, 1e-15);
    // Psi may wrap, so the difference is folded into −π to π before the check. At tick 128 the
    // turn is about 3.154 rad, and a Psi that moved by −3.129 instead is the same angle.
    const double turn =
        std::remainder(k.kur_Psi - at0.kur_Psi - test::TWO_PI * tick / 255.0, test::TWO_PI);
    EXPECT_NEAR(turn, 0.0, 1e-12);
  }
}

// A strand is four consecutive slots, so strands 4 to 7 are slots 16 to 31.
TEST(OrderParameter, StrandsFourToSevenChangeNothing) {
  const slots v = random_slots(4);
  slots upper_cleared = v;
  for (int k = 16; k < 32; ++k) upper_cleared[k] = 0.0;
  for (std::uint32_t tick : {0u, 37u, 200u})
    expect_same(update(v, tick), update(upper_cleared, tick));
}

TEST(OrderParameter, NotANumberAmongFirstSixteenGivesNaNAndBaseA) {
  // One slot each from strands 0, 1 and 3: a single NaN spoils the sums shared by all four, so
  // every base falls back to 0.
  for (int k : {0, 7, 15}) {
    SCOPED_TRACE(k);
    slots v = random_slots(5);
    v[k] = NaN;
    const kuramoto_state s = update(v, 9, 0.05f);
    EXPECT_TRUE(std::isnan(s.kur_R));
    EXPECT_TRUE(std::isnan(s.kur_Psi));
    for (int b = 0; b < 4; ++b) EXPECT_EQ(s.kur_bases[b], 0) << "strand " << b;
    // The spin maximum of 0.05 still decides the lock state, whatever the NaN did to R and Psi.
    EXPECT_EQ(s.lock_state, FINETUNE);
  }
}

// A state needs a maximum strictly above its threshold of 1.0, 0.1 or 0.01, and nextafter supplies
// the smallest float that passes. NaN fails every comparison and ends in LOCK. The 0.1f case also
// pins the precision: 0.1f is slightly larger than the double 0.1, so a comparison against the
// double would give SUSTAIN.
TEST(LockState, SpinMaximumSelectsStateWithStrictThresholds) {
  const struct {
    float t_spin_max;
    std::int32_t want;
  } cases[] = {
      {2.0f, PLUCK},
      {std::nextafter(1.0f, 2.0f), PLUCK},
      {1.0f, SUSTAIN},
      {0.5f, SUSTAIN},
      {std::nextafter(0.1f, 1.0f), SUSTAIN},
      {0.1f, FINETUNE},
      {0.05f, FINETUNE},
      {std::nextafter(0.01f, 1.0f), FINETUNE},
      {0.01f, LOCK},
      {0.001f, LOCK},
      {0.0f, LOCK},
      {std::numeric_limits<float>::quiet_NaN(), LOCK},
  };
  const slots v = random_slots(6);
  for (const auto& c : cases) {
    EXPECT_EQ(update(v, 3, c.t_spin_max).lock_state, c.want) << c.t_spin_max;
    // The lock state does not depend on the amplitudes.
    EXPECT_EQ(update(slots{}, 200, c.t_spin_max).lock_state, c.want) << c.t_spin_max;
  }
}

}  // namespace
}  // namespace korvat
