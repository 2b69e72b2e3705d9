// Drive-map synthesis: agreement with the scalar reference at every
// processor level (random, poisoned and tiny inputs), the closed forms
// of the default and all-zero genomes with the feedback off, tick 0 standing
// for tick 1, the cells it may write, and the feedback modes.
#include "drive_map/drive_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lattice/grid.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "readout/lock_tables.h"
#include "support/cpu_levels.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

// A Kuramoto state with the feedback modes switched on.
kuramoto_state feedback_on() {
  kuramoto_state k;
  k.kur_R = 0.37;
  k.kur_Psi = -1.2;
  k.kur_bases[0] = 3;
  k.kur_bases[1] = 0;
  k.kur_bases[2] = 2;
  k.kur_bases[3] = 1;
  k.lock_state = FINETUNE;
  return k;
}

struct reference_case {
  int workers;
  std::uint32_t genome, tick;
};

void PrintTo(const reference_case& c, std::ostream* os) {
  *os << c.workers << " workers, genome " << std::hex << c.genome << std::dec << ", tick "
      << c.tick;
}

class DriveMapReference : public ::testing::TestWithParam<reference_case> {};

// Builds the map on a copy of `from` at every level this processor runs
// (forced for the whole process) and the scalar reference on another; ""
// when all agree bit for bit.
std::string compare_with_reference(const lattice_fields& from, const geometry_shells& s,
                                   const kuramoto_state& k, std::uint32_t genome,
                                   std::uint32_t tick) {
  test::lattice ref;
  test::copy(from, ref.f);
  reference::drive_map(ref.f, s, k, genome, tick);
  for (maths::cpu_level level : test::runnable_levels()) {
    const test::forced_level forced(level);
    test::lattice fast;
    test::copy(from, fast.f);
    build_drive_map(fast.f, s, k, genome, tick);
    const std::string d = test::first_difference(fast.f, ref.f);
    if (!d.empty()) return maths::cpu_level_name(level) + std::string(": ") + d;
  }
  return "";
}

TEST_P(DriveMapReference, RandomLatticeMatchesScalarReferenceBitForBit) {
  const reference_case& c = GetParam();
  test::thread_count threads(c.workers);
  test::lattice lat;
  test::fill_random(lat.f, 900 + c.tick);
  EXPECT_EQ(compare_with_reference(lat.f, test::shells(), feedback_on(), c.genome, c.tick), "");
}

TEST_P(DriveMapReference, NonFiniteFieldsGiveTheScalarReferenceBits) {
  const reference_case& c = GetParam();
  test::thread_count threads(c.workers);
  test::lattice lat;
  test::fill_random(lat.f, 950 + c.tick);
  test::poison(lat.f, 78);
  EXPECT_EQ(compare_with_reference(lat.f, test::shells(), feedback_on(), c.genome, c.tick), "");
}

// 11 entries, no multiple of the batch width.
TEST_P(DriveMapReference, FewEntriesMatchScalarReferenceBitForBit) {
  const reference_case& c = GetParam();
  test::thread_count threads(c.workers);
  test::lattice lat;
  test::fill_random(lat.f, 990 + c.tick);
  const geometry_shells few = test::few_entries(11, 4999, 0, 0);
  EXPECT_EQ(compare_with_reference(lat.f, few, feedback_on(), c.genome, c.tick), "");
}

// Genomes with code-0 modes (0xE4E4E4E4: every fourth mode, 0x88888888:
// every other), with none (0xFFFFFFFF) and mixed; 65 workers: more than the
// cores, and each share a small one.
INSTANTIATE_TEST_SUITE_P(Cases, DriveMapReference,
                         ::testing::Values(reference_case{1, 0xE4E4E4E4u, 5},
                                           reference_case{2, 0xE4E4E4E4u, 5},
                                           reference_case{2, 0x1B2D3C4Fu, 0xFFFFFFFFu},
                                           reference_case{3, 0x88888888u, 2},
                                           reference_case{65, 0xFFFFFFFFu, 8},
                                           reference_case{65, 0x88888888u, 1}));

// Feedback off: with kur_R = 0 the drive depends on the genome codes only.
struct closed_form_case {
  std::uint32_t genome;
  double factor;  // of 𝓛(0, Ω)·w
};

void PrintTo(const closed_form_case& c, std::ostream* os) {
  *os << "genome " << std::hex << c.genome;
}

class FeedbackOff : public ::testing::TestWithParam<closed_form_case> {};

TEST_P(FeedbackOff, DriveIsAConstantMultipleOfTheFirstOperatorTerm) {
  const closed_form_case& c = GetParam();
  test::lattice lat;
  test::fill_random(lat.f, 31);
  lat.f.maxima.fwd = lat.f.maxima.bwd = lat.f.maxima.pace = lat.f.maxima.spin = 1.0f;
  const std::uint32_t tick = 3;
  build_drive_map(lat.f, test::shells(), kuramoto_state{}, c.genome, tick);
  const double L0 = operator_term(0, omega_phi(static_cast<double>(tick)));
  ASSERT_GT(L0, 0.1);
  const geometry_shells& s = test::shells();
  for (std::uint64_t e = 0; e < s.n_drive; ++e) {
    const double want = c.factor * L0 * static_cast<double>(s.drive_shell[e].weight);
    // The cancelling modes leave only rounding of their angles behind.
    ASSERT_NEAR(lat.f.drive_map[s.drive_shell[e].cell], want, 1e-12) << "entry " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Genomes, FeedbackOff,
                         ::testing::Values(closed_form_case{0x88888888u, 1.2},
                                           closed_form_case{0x00000000u, 2.4}));

TEST(DriveMap, TickZeroGivesTheSameMapAsTickOne) {
  test::lattice at0, at1;
  test::fill_random(at0.f, 41);
  test::copy(at0.f, at1.f);
  build_drive_map(at0.f, test::shells(), feedback_on(), 0xE4E4E4E4u, 0);
  build_drive_map(at1.f, test::shells(), feedback_on(), 0xE4E4E4E4u, 1);
  EXPECT_EQ(test::first_difference(at0.f, at1.f), "");
}

TEST(DriveMap, WritesEveryDriveShellCellAndNothingElse) {
  constexpr double SENTINEL = -123.5;
  test::lattice lat;
  test::fill_random(lat.f, 51);
  std::fill(lat.f.drive_map.get(), lat.f.drive_map.get() + CELLS, SENTINEL);
  build_drive_map(lat.f, test::shells(), feedback_on(), 0x88888888u, 3);

  std::vector<bool> in_shell(CELLS, false);
  const geometry_shells& s = test::shells();
  for (std::uint64_t e = 0; e < s.n_drive; ++e) in_shell[s.drive_shell[e].cell] = true;
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    if (in_shell[i])
      ASSERT_NE(lat.f.drive_map[i], SENTINEL) << i;
    else
      ASSERT_EQ(lat.f.drive_map[i], SENTINEL) << i;
  }
}

TEST(DriveMap, EmptyDriveShellWritesNothing) {
  test::lattice lat;
  test::fill_random(lat.f, 61);
  std::fill(lat.f.drive_map.get(), lat.f.drive_map.get() + CELLS, 0.75);
  geometry_shells none;  // n_drive = 0
  build_drive_map(lat.f, none, feedback_on(), 0xE4E4E4E4u, 9);
  for (std::uint32_t i = 0; i < CELLS; ++i) ASSERT_EQ(lat.f.drive_map[i], 0.75) << i;
}

TEST(DriveMap, FeedbackPhasesAreQuarterTurnsOfTheBasesPlusPsi) {
  test::lattice lat;
  test::clear(lat.f);
  kuramoto_state k = feedback_on();
  k.kur_Psi = 0.0;
  for (int j = 0; j < 4; ++j) k.kur_bases[j] = j;
  const drive_params p = make_drive_params(lat.f, k, 0x88888888u, 4);
  EXPECT_EQ(p.fb_phase[0], 0.0);
  EXPECT_EQ(p.fb_phase[1], 1.5707963267948966);
  EXPECT_EQ(p.fb_phase[2], 3.141592653589793);
  EXPECT_EQ(p.fb_phase[3], 4.71238898038469);
}

// Every mode carries code 3, so every mode's phase reaches the drive; the
// parameters are written out here from their formulas, not through the set-up
// that the build and the scalar reference share.
TEST(DriveMap, AllOnesGenomeGivesEveryModeItsCodeAmplitudeAndPhase) {
  constexpr double pi = 3.141592653589793;  // the double nearest π
  constexpr std::uint32_t genome = 0xFFFFFFFFu, tick = 5;
  test::lattice lat;
  test::clear(lat.f);
  const kuramoto_state k = feedback_on();
  const drive_params p = make_drive_params(lat.f, k, genome, tick);

  const double omega = omega_phi(5.0);
  const double W = (omega + omega) * pi;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const auto code = static_cast<std::int32_t>((genome >> (2 * i)) & 3u);
    EXPECT_EQ(p.mode_code[i], code);
    EXPECT_EQ(p.mode_amp[i], operator_term(code, omega));
    EXPECT_EQ(p.mode_phase[i], (i * pi) / 8.0 + W);
  }

  const double G = 0.37 * 2.0;  // kur_R times the FINETUNE gain
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(p.fb_amp[j], operator_term(4 + j, omega) * G * std::pow(phi().PHI, -j) * 0.15);
    EXPECT_EQ(p.fb_phase[j], k.kur_bases[j] * (pi / 2.0) + k.kur_Psi);
  }
}

TEST(DriveMap, ZeroOrderParameterSwitchesFeedbackOffWhateverLockPsiAndBases) {
  test::lattice quiet, busy;
  test::fill_random(quiet.f, 71);
  test::copy(quiet.f, busy.f);
  kuramoto_state k = feedback_on();
  k.kur_R = 0.0;
  k.lock_state = PLUCK;
  build_drive_map(quiet.f, test::shells(), kuramoto_state{}, 0xE4E4E4E4u, 12);
  build_drive_map(busy.f, test::shells(), k, 0xE4E4E4E4u, 12);
  EXPECT_EQ(test::first_difference(quiet.f, busy.f), "");
}

}  // namespace
}  // namespace korvat
