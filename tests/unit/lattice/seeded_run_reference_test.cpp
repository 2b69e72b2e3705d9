// A short real run from the seeded start — drive map, settle-like steps,
// readout, Kuramoto update, drive-map rebuild and more steps — with the
// optimised kernels and with the scalar references side by side: the two
// lattices must hold the same bits at every stage. And the readout and drive
// map of a settled lattice against their references for 1 to 65 workers.
#include <gtest/gtest.h>

#include <cmath>

#include "drive_map/drive_map.h"
#include "lattice/grid.h"
#include "lattice/wave_step.h"
#include "phi/phi_functions.h"
#include "readout/dslot_readout.h"
#include "readout/kuramoto.h"
#include "readout/lock_tables.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

class SeededRun : public ::testing::TestWithParam<int> {};

TEST_P(SeededRun, KernelsTrackTheirReferencesBitForBit) {
  const int workers = GetParam();
  test::thread_count threads(workers);
  const geometry_shells& shells = test::shells();
  const std::uint32_t genome = 0x88888888u, tick = 0;
  const double omega0 = 0.0;

  test::lattice fast, ref;
  test::clear(fast.f);
  const double seed_omega = omega_phi(static_cast<double>(genome & 0xFFFFu));
  fast.f.amp[CENTRE_CELL] = 0.1;
  fast.f.theta[CENTRE_CELL] = (seed_omega + seed_omega) * 3.141592653589793;
  test::copy(fast.f, ref.f);
  border_snapshot snap = test::allocated_border();
  kuramoto_state kur;

  build_drive_map(fast.f, shells, kur, genome, tick);
  reference::drive_map(ref.f, shells, kur, genome, tick);
  ASSERT_EQ(test::first_difference(fast.f, ref.f), "") << "first drive map";

  auto run_steps = [&](int n, const char* phase) {
    for (int k = 0; k < n; ++k) {
      const double gain = 0.04 + 0.08 * std::sin((k * test::TWO_PI) / (n * 0.25));
      const double damping = LOCK_DAMP[kur.lock_state];
      step_args args{gain, damping, FLOOR_MAXIMA};
      step_wave(fast.f, args, omega0, snap);
      const reference::step_maxima want =
          reference::wave_step(ref.f, gain, damping, omega0, workers);
      ASSERT_EQ(test::first_difference(fast.f, ref.f), "") << phase << " step " << k;
      ASSERT_TRUE(test::same_bits(args.maxima.spin, want.spin));
      ASSERT_TRUE(test::same_bits(args.maxima.pace, want.pace));
      ASSERT_TRUE(test::same_bits(args.maxima.bwd, want.bwd));
      ASSERT_TRUE(test::same_bits(args.maxima.fwd, want.fwd));
      fast.f.maxima = ref.f.maxima = args.maxima;
    }
  };
  run_steps(8, "settle");

  slot_vector got{};
  double want[32];
  extract_dslots(fast.f, shells, got);
  reference::readout(ref.f, shells, workers, want);
  for (int k = 0; k < 32; ++k) ASSERT_TRUE(test::same_bits(got[k], want[k])) << "slot " << k;
  EXPECT_GT(got[0], 0.0);

  normalise_dslots(got);
  update_kuramoto(kur, got, tick, fast.f.maxima.spin);
  EXPECT_GT(kur.kur_R, 0.0);  // the feedback modes take part from here on
  build_drive_map(fast.f, shells, kur, genome, tick + 1);
  reference::drive_map(ref.f, shells, kur, genome, tick + 1);
  ASSERT_EQ(test::first_difference(fast.f, ref.f), "") << "rebuilt drive map";

  run_steps(4, "cycle");
  extract_dslots(fast.f, shells, got);
  reference::readout(ref.f, shells, workers, want);
  for (int k = 0; k < 32; ++k) EXPECT_TRUE(test::same_bits(got[k], want[k])) << "slot " << k;
}

INSTANTIATE_TEST_SUITE_P(Workers, SeededRun, ::testing::Values(1, 2, 3, 65),
                         [](const auto& p) { return std::to_string(p.param) + "_workers"; });

// A lattice seeded as the daemon seeds it and driven through 40 steps with
// the optimised kernels, built once: spread phases, amplitude everywhere
// active, and trace maxima from a real step.
const lattice_fields& settled_lattice() {
  static const test::lattice settled = [] {
    test::lattice lat;
    test::clear(lat.f);
    const double seed_omega = omega_phi(static_cast<double>(0x88888888u & 0xFFFFu));
    lat.f.amp[CENTRE_CELL] = 0.1;
    lat.f.theta[CENTRE_CELL] = (seed_omega + seed_omega) * 3.141592653589793;
    border_snapshot snap = test::allocated_border();
    build_drive_map(lat.f, test::shells(), kuramoto_state{}, 0x88888888u, 0);
    for (int k = 0; k < 40; ++k) {
      step_args args{0.12, LOCK_DAMP[PLUCK], FLOOR_MAXIMA};
      step_wave(lat.f, args, 0.0, snap);
      lat.f.maxima = args.maxima;
    }
    return lat;
  }();
  return settled.f;
}

class SettledLattice : public ::testing::TestWithParam<int> {};

TEST_P(SettledLattice, ReadoutAndDriveMapMatchTheirReferencesBitForBit) {
  const int workers = GetParam();
  test::thread_count threads(workers);
  const geometry_shells& shells = test::shells();
  const lattice_fields& settled = settled_lattice();

  slot_vector got{};
  double want[32];
  extract_dslots(settled, shells, got);
  reference::readout(settled, shells, workers, want);
  for (int k = 0; k < 32; ++k) ASSERT_TRUE(test::same_bits(got[k], want[k])) << "slot " << k;
  EXPECT_GT(got[20], 0.0);

  kuramoto_state kur;
  normalise_dslots(got);
  update_kuramoto(kur, got, 3, settled.maxima.spin);
  ASSERT_GT(kur.kur_R, 0.0);
  test::lattice fast, ref;
  test::copy(settled, fast.f);
  test::copy(settled, ref.f);
  build_drive_map(fast.f, shells, kur, 0x88888888u, 3);
  reference::drive_map(ref.f, shells, kur, 0x88888888u, 3);
  EXPECT_EQ(test::first_difference(fast.f, ref.f), "");
}

// 65 workers: more than the cores, and each share a small one.
INSTANTIATE_TEST_SUITE_P(Workers, SettledLattice, ::testing::Values(1, 2, 3, 65),
                         [](const auto& p) { return std::to_string(p.param) + "_workers"; });

}  // namespace
}  // namespace korvat
