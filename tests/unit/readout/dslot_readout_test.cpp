// Slot readout and normalisation: agreement with the scalar reference on
// random, poisoned and tiny inputs with 1 to 65 workers at every processor
// level, reproducibility,
// the strand-0 mean, the trace-scale rules and the worked normalisation
// cases with their D-bits words.
#include "readout/dslot_readout.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "lattice/grid.h"
#include "phi/phi_constants.h"
#include "readout/local_phase.h"
#include "support/cpu_levels.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

using slots = std::array<double, 32>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void expect_same_slots(const slots& a, const slots& b) {
  for (int k = 0; k < 32; ++k)
    EXPECT_TRUE(test::same_bits(a[k], b[k])) << "slot " << k << ": " << a[k] << " vs " << b[k];
}

slots readout(const lattice_fields& f, const geometry_shells& s = test::shells()) {
  slots v;
  extract_dslots(f, s, v);
  return v;
}

// The readout at every level this processor runs (forced for the whole
// process) against the scalar reference's slots.
void expect_reference_at_every_level(const lattice_fields& f, const geometry_shells& s,
                                     const slots& want) {
  for (maths::cpu_level level : test::runnable_levels()) {
    SCOPED_TRACE(maths::cpu_level_name(level));
    const test::forced_level forced(level);
    expect_same_slots(readout(f, s), want);
  }
}

class ReadoutWorkers : public ::testing::TestWithParam<int> {};

TEST_P(ReadoutWorkers, RandomLatticeMatchesScalarReferenceBitForBit) {
  const int workers = GetParam();
  test::thread_count threads(workers);
  test::lattice lat;
  test::fill_random(lat.f, 4100 + workers);
  slots want;
  reference::readout(lat.f, test::shells(), workers, want.data());
  expect_reference_at_every_level(lat.f, test::shells(), want);
}

TEST_P(ReadoutWorkers, NonFiniteFieldsReadAsTheScalarReferenceReadsThem) {
  const int workers = GetParam();
  test::thread_count threads(workers);
  test::lattice lat;
  test::fill_random(lat.f, 4200 + workers);
  test::poison(lat.f, 77);
  slots want;
  reference::readout(lat.f, test::shells(), workers, want.data());
  expect_reference_at_every_level(lat.f, test::shells(), want);
  const slots got = readout(lat.f);
  int spoiled = 0;
  for (double v : got) spoiled += !std::isfinite(v);
  EXPECT_GT(spoiled, 0);
  EXPECT_LT(spoiled, 32);
}

// 13 entries, no multiple of the batch width, with runs of one cell's
// entries; one entry keeps its cell but gets other angles, so a phase kept
// from the previous entry would be wrong for it.
TEST_P(ReadoutWorkers, FewEntriesMatchScalarReferenceBitForBit) {
  const int workers = GetParam();
  test::thread_count threads(workers);
  test::lattice lat;
  test::fill_random(lat.f, 4300 + workers);
  geometry_shells few = test::few_entries(0, 1, 200000, 13);
  ASSERT_EQ(few.dslot_shell[5].cell, few.dslot_shell[6].cell);
  few.dslot_shell[6].azimuth += 0.5f;
  slots want;
  reference::readout(lat.f, few, workers, want.data());
  expect_reference_at_every_level(lat.f, few, want);
}

TEST_P(ReadoutWorkers, SameLatticeReadsIdenticallyRunAfterRun) {
  test::thread_count threads(GetParam());
  test::lattice lat;
  test::fill_random(lat.f, 5);
  const slots first = readout(lat.f);
  expect_same_slots(readout(lat.f), first);
}

// 65 workers: more than the cores, and each share a small one.
INSTANTIATE_TEST_SUITE_P(Workers, ReadoutWorkers, ::testing::Values(1, 2, 3, 65),
                         [](const auto& p) { return std::to_string(p.param) + "_workers"; });

TEST(Readout, StrandZeroReadsOnePointOneTimesMeanAmplitudeWhateverPhaseAndTraces) {
  test::lattice lat, other;
  test::fill_random(lat.f, 11);
  const slots v = readout(lat.f);

  const geometry_shells& s = test::shells();
  double sum[4] = {};
  long count[4] = {};
  for (std::uint64_t e = 0; e < s.n_dslot; ++e)
    if (s.dslot_shell[e].slot < 4) {
      sum[s.dslot_shell[e].slot] += lat.f.amp[s.dslot_shell[e].cell];
      ++count[s.dslot_shell[e].slot];
    }
  for (int k = 0; k < 4; ++k) {
    ASSERT_GT(count[k], 0);
    const double want = 1.1 * (sum[k] / static_cast<double>(count[k]));
    EXPECT_NEAR(v[k], want, 1e-12 * want) << "slot " << k;
  }

  // Same amplitudes, different phases, traces and maxima: strand 0 is unmoved
  // to the last bit while the other strands change.
  test::fill_random(other.f, 12);
  std::copy(lat.f.amp.get(), lat.f.amp.get() + CELLS, other.f.amp.get());
  const slots w = readout(other.f);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(test::same_bits(v[k], w[k])) << "slot " << k;
  EXPECT_NE(v[4], w[4]);
}

TEST(Readout, ZeroAmplitudeEverywhereReadsZeroAndSetsNoBits) {
  test::lattice lat;
  test::fill_random(lat.f, 13);
  std::fill(lat.f.amp.get(), lat.f.amp.get() + CELLS, 0.0);
  slots v = readout(lat.f);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(v[k], 0.0) << "slot " << k;
  EXPECT_EQ(normalise_dslots(v), 0u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(v[k], 0.0) << "slot " << k;
}

TEST(TraceScale, ReciprocalAboveTheFloorOneOtherwise) {
  const struct {
    float max, want;
  } cases[] = {
      {1e-9f, 1.0f},  // the comparison is strict
      {1e-12f, 1.0f},
      {0.0f, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
      {0.5f, 2.0f},
      {2.0f, 0.5f},
      {std::nextafter(1e-9f, 1.0f), 1.0f / std::nextafter(1e-9f, 1.0f)},
  };
  for (const auto& c : cases) EXPECT_EQ(trace_scale(c.max), c.want) << c.max;
}

TEST(Readout, SpinMaximumScalesTheSpinTrace) {
  test::lattice base, probe;
  test::fill_random(base.f, 21);
  base.f.maxima.spin = 1.0f;
  const slots at_one = readout(base.f);

  // At the floor and for NaN the scale is 1, as for a maximum of 1.
  for (float max : {1e-9f, std::numeric_limits<float>::quiet_NaN()}) {
    test::copy(base.f, probe.f);
    probe.f.maxima.spin = max;
    SCOPED_TRACE(max);
    expect_same_slots(readout(probe.f), at_one);
  }

  // A maximum of 0.5 doubles the spin trace: the same as doubling the trace.
  test::copy(base.f, probe.f);
  probe.f.maxima.spin = 0.5f;
  const slots halved_max = readout(probe.f);
  for (std::uint32_t i = 0; i < CELLS; ++i) probe.f.t_spin[i] *= 2.0f;
  probe.f.maxima.spin = 1.0f;
  expect_same_slots(halved_max, readout(probe.f));
  EXPECT_NE(halved_max[4], at_one[4]);
}

struct normalise_case {
  const char* name;
  slots in, want;
  std::uint32_t bits;
};

slots filled(double v, std::initializer_list<std::pair<int, double>> set = {}) {
  slots s;
  s.fill(v);
  for (auto [k, x] : set) s[k] = x;
  return s;
}

void PrintTo(const normalise_case& c, std::ostream* os) { *os << c.name; }

class Normalise : public ::testing::TestWithParam<normalise_case> {};

TEST_P(Normalise, LargestSlotBecomesTwoAndBitsMarkSlotsAboveSqrtPhi) {
  const normalise_case& c = GetParam();
  slots v = c.in;
  EXPECT_EQ(normalise_dslots(v), c.bits) << std::hex << "0x" << c.bits;
  for (int k = 0; k < 32; ++k) {
    if (std::isnan(c.want[k]))
      EXPECT_TRUE(std::isnan(v[k])) << "slot " << k;
    else
      EXPECT_EQ(v[k], c.want[k]) << "slot " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Normalise,
    ::testing::Values(normalise_case{"worked_example",
                                     filled(0.0625, {{3, 0.5}, {7, 0.375}, {10, 0.3125}}),
                                     filled(0.25, {{3, 2.0}, {7, 1.5}, {10, 1.25}}), 0x88u},
                      normalise_case{"all_zero", filled(0.0), filled(0.0), 0u},
                      normalise_case{"largest_exactly_at_floor_stays", filled(1e-10, {{9, 0.0}}),
                                     filled(1e-10, {{9, 0.0}}), 0u},
                      normalise_case{"largest_just_above_floor", filled(1e-10, {{6, 2e-10}}),
                                     filled(1e-10 * (2.0 / 2e-10), {{6, 2e-10 * (2.0 / 2e-10)}}),
                                     1u << 6},
                      normalise_case{"nan_slot_is_kept_and_sets_no_bit", filled(0.1, {{5, NaN}}),
                                     filled(2.0, {{5, NaN}}), 0xFFFFFFDFu},
                      // Largest slot already 2.0: the scale is exactly 1, so slot 5 stays
                      // exactly on the threshold and the strict comparison leaves its bit clear.
                      normalise_case{"slot_exactly_at_sqrt_phi_sets_no_bit",
                                     filled(0.5, {{12, 2.0}, {5, phi().SQRT_PHI}}),
                                     filled(0.5, {{12, 2.0}, {5, phi().SQRT_PHI}}), 1u << 12}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Normalise, TwoTimesTenToTheMinusTenScalesToTwo) {
  slots v = filled(0.0, {{6, 2e-10}});
  normalise_dslots(v);
  EXPECT_NEAR(v[6], 2.0, 4.5e-16);
}

}  // namespace
}  // namespace korvat
