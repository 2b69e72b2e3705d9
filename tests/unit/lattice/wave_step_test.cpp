// The wave step: bit-for-bit agreement with the scalar reference from a
// table of start states at 1, 2, 3 and 65 workers and at every processor
// level the processor runs, the worked first
// step from a seeded centre, the amplitude clamp, the phase remainder, the
// phase rate of a NaN amplitude, clearing of inactive cells, the maxima
// floor, the pace guard, the row partition and reproducibility.
#include "lattice/wave_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "drive_map/drive_map.h"
#include "lattice/grid.h"
#include "maths/remainder.h"
#include "maths/trig.h"
#include "phi/phi_constants.h"
#include "readout/kuramoto.h"
#include "readout/lock_tables.h"
#include "support/cpu_levels.h"
#include "support/reference_kernels.h"
#include "support/test_lattice.h"

namespace korvat {
namespace {

constexpr double K = 0.019599999999999996;
constexpr double OFFSET = 62831.853071795864;
constexpr double PERIOD = 6.283185307179586;

// Runs one step the way the driver does: maxima preset to the floor.
step_args step(lattice_fields& f, border_snapshot& snap, double gain, double damping,
               double omega0 = 0.0) {
  step_args args{gain, damping, FLOOR_MAXIMA};
  step_wave(f, args, omega0, snap);
  return args;
}

void expect_same_maxima(const step_args& a, const reference::step_maxima& r) {
  EXPECT_TRUE(test::same_bits(a.maxima.spin, r.spin)) << a.maxima.spin << " vs " << r.spin;
  EXPECT_TRUE(test::same_bits(a.maxima.pace, r.pace)) << a.maxima.pace << " vs " << r.pace;
  EXPECT_TRUE(test::same_bits(a.maxima.bwd, r.bwd)) << a.maxima.bwd << " vs " << r.bwd;
  EXPECT_TRUE(test::same_bits(a.maxima.fwd, r.fwd)) << a.maxima.fwd << " vs " << r.fwd;
}

// ---- exactness against the scalar reference --------------------------------

// Start states for the comparison with the reference. Each exercises one
// kind of input.
struct start_state {
  const char* name;
  void (*fill)(lattice_fields& f);
  double omega0;
};
void PrintTo(const start_state& s, std::ostream* os) { *os << s.name; }

// Every `every`-th cell from `first` gets value v in field.
template <typename T>
void sprinkle(T* field, std::uint32_t first, std::uint32_t every, T v) {
  for (std::uint32_t i = first; i < CELLS; i += every) field[i] = v;
}

void random_state(lattice_fields& f) { test::fill_random(f, 20240601); }

void zero_state(lattice_fields& f) { test::clear(f); }

// Zeros of both signs in phases, amplitudes and traces: sums of zero terms
// keep or lose a sign depending on the order and the operands.
void signed_zero_state(lattice_fields& f) {
  test::clear(f);
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    f.theta[i] = i % 3 == 0 ? -0.0 : 0.0;
    f.amp[i] = i % 5 < 2 ? -0.0 : 0.0;
    f.t_fwd[i] = f.t_spin[i] = i % 7 < 3 ? -0.0f : 0.0f;
  }
}

// NaN and infinite phases and amplitudes scattered over active and
// inactive cells alike.
void nan_state(lattice_fields& f) {
  test::fill_random(f, 11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  sprinkle(f.theta.get(), 5, 37, nan);
  sprinkle(f.amp.get(), 17, 41, nan);
  sprinkle(f.theta.get(), 29, 211, -inf);
  sprinkle(f.amp.get(), 3, 223, inf);
  sprinkle(f.t_bwd.get(), 7, 59, std::numeric_limits<float>::quiet_NaN());
}

// Amplitudes at both ends of the clamp with strong drive of either sign, so
// that new amplitudes fall below 0 and rise above 10.
void clamped_state(lattice_fields& f) {
  test::fill_random(f, 12);
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    f.amp[i] = i % 3 == 0 ? 0.0 : 10.0;
    if (f.drive_map[i] != 0.0) f.drive_map[i] = i % 2 == 0 ? 40.0 : -40.0;
  }
}

// Phases far outside [0, 2π): ±1e12, negative, −0.
void extreme_phase_state(lattice_fields& f) {
  test::fill_random(f, 13);
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    f.theta[i] = i % 5 == 0 ? sign * 1e12 : (i % 5 == 1 ? -f.theta[i] : f.theta[i] * 3e5);
  }
  sprinkle(f.theta.get(), 4, 97, -0.0);
}

// Amplitudes below the floor next to neighbours at full amplitude give phase
// rates near ±1e11; with a large negative base frequency many remainder
// dividends are negative.
void huge_rate_state(lattice_fields& f) {
  test::fill_random(f, 14);
  for (std::uint32_t i = 0; i < CELLS; ++i)
    f.amp[i] = i % 4 == 0 ? 10.0 : (i % 4 == 1 ? 1e-12 : 0.0);
}

// Active cells as in a random lattice; every inactive cell holds garbage in
// all six dynamic fields, and drive_map is non-zero everywhere.
void inactive_garbage_state(lattice_fields& f) {
  test::fill_random(f, 15);
  const double junk[] = {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), 1e300, -5.0, 7.25};
  test::rng r(99);
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    f.drive_map[i] = r.uniform(-2.0, 2.0);
    const cell_coords c = cell_coordinates(i);
    if (is_active(c.x, c.y, c.z)) continue;
    f.theta[i] = junk[i % 5];
    f.amp[i] = junk[(i / 5) % 5];
    f.t_fwd[i] = f.t_bwd[i] = f.t_pace[i] = f.t_spin[i] = static_cast<float>(junk[(i / 25) % 5]);
  }
}

// A lattice after a real settle phase: seeded centre, drive map, driven
// steps with the settle gains. Built once.
void settled_state(lattice_fields& f) {
  static const test::lattice settled = [] {
    test::lattice l;
    test::clear(l.f);
    l.f.amp[CENTRE_CELL] = 0.1;
    l.f.theta[CENTRE_CELL] = 1.0;
    const kuramoto_state kur;
    build_drive_map(l.f, test::shells(), kur, 0x88888888u, 0);
    test::thread_count threads(2);
    border_snapshot snap = test::allocated_border();
    constexpr int STEPS = 40;
    for (int k = 0; k < STEPS; ++k) {
      const double gain = 0.04 + 0.08 * std::sin((k * test::TWO_PI) / (STEPS * 0.25));
      step(l.f, snap, gain, LOCK_DAMP[0]);
    }
    return l;
  }();
  test::copy(settled.f, f);
}

const start_state START_STATES[] = {
    {"random", random_state, 0.3},
    {"zero", zero_state, 0.0},
    {"signed_zeros", signed_zero_state, -0.0},
    {"nan_and_infinite", nan_state, 0.3},
    {"clamped_amplitudes", clamped_state, 0.0},
    {"extreme_phases", extreme_phase_state, 0.3},
    {"huge_rates", huge_rate_state, -2e5},
    {"inactive_garbage", inactive_garbage_state, 0.3},
    {"settled", settled_state, 0.0},
};

// Two steps from `state` with the step's version for `level` and with the
// reference: theta, amp, traces and maxima must hold the same bits.
void expect_matches_reference(const start_state& state, int workers, maths::cpu_level level) {
  test::thread_count threads(workers);
  test::lattice fast, ref;
  state.fill(fast.f);
  test::copy(fast.f, ref.f);
  border_snapshot snap = test::allocated_border();
  for (int s = 0; s < 2; ++s) {
    step_args got{0.06, 0.008, FLOOR_MAXIMA};
    step_wave(fast.f, got, state.omega0, snap, level);
    const reference::step_maxima want =
        reference::wave_step(ref.f, 0.06, 0.008, state.omega0, workers);
    ASSERT_EQ(test::first_difference(fast.f, ref.f), "") << "after step " << s + 1;
    expect_same_maxima(got, want);
  }
}

class WaveStepExactness : public ::testing::TestWithParam<std::tuple<start_state, int>> {};

TEST_P(WaveStepExactness, MatchesScalarReferenceBitForBit) {
  const auto& [state, workers] = GetParam();
  expect_matches_reference(state, workers, maths::active_cpu_level());
}

INSTANTIATE_TEST_SUITE_P(StatesAndWorkers, WaveStepExactness,
                         ::testing::Combine(::testing::ValuesIn(START_STATES),
                                            ::testing::Values(1, 2, 3, 65)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param)) + "_workers";
                         });

// Every processor level this processor runs, forced for the whole process
// (the sweep's version and the sine/cosine together), on the states with
// the most special values and the one whose inactive cells hold garbage
// (each version clears them in an order of its own).
class WaveStepVersions : public ::testing::TestWithParam<maths::cpu_level> {};

TEST_P(WaveStepVersions, EveryVersionMatchesScalarReferenceBitForBit) {
  const maths::cpu_level level = GetParam();
  const test::forced_level forced(level);
  if (!forced.ok())
    GTEST_SKIP() << maths::cpu_level_name(level) << " does not run on this processor";
  for (const start_state& state :
       {START_STATES[2], START_STATES[3], START_STATES[5], START_STATES[6], START_STATES[7]})
    for (int workers : {1, 3}) {
      SCOPED_TRACE(std::string(state.name) + ", " + std::to_string(workers) + " workers");
      expect_matches_reference(state, workers, level);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, WaveStepVersions, ::testing::ValuesIn(test::ALL_LEVELS),
                         [](const auto& p) {
                           std::string n = maths::cpu_level_name(p.param);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- properties of single steps -------------------------------------------

class WaveStepWorkers : public ::testing::TestWithParam<int> {};

TEST_P(WaveStepWorkers, SameStartAndWorkerCountGiveIdenticalLatticeRunAfterRun) {
  test::thread_count threads(GetParam());
  test::lattice first, second;
  test::fill_random(first.f, 77);
  test::copy(first.f, second.f);
  border_snapshot snap = test::allocated_border();
  std::vector<step_args> a, b;
  for (int s = 0; s < 4; ++s) a.push_back(step(first.f, snap, 0.07, 0.005));
  for (int s = 0; s < 4; ++s) b.push_back(step(second.f, snap, 0.07, 0.005));
  EXPECT_EQ(test::first_difference(first.f, second.f), "");
  for (int s = 0; s < 4; ++s) {
    EXPECT_TRUE(test::same_bits(a[s].maxima.spin, b[s].maxima.spin));
    EXPECT_TRUE(test::same_bits(a[s].maxima.pace, b[s].maxima.pace));
    EXPECT_TRUE(test::same_bits(a[s].maxima.bwd, b[s].maxima.bwd));
    EXPECT_TRUE(test::same_bits(a[s].maxima.fwd, b[s].maxima.fwd));
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, WaveStepWorkers, ::testing::Values(1, 2, 3, 65),
                         [](const auto& p) { return std::to_string(p.param) + "_workers"; });

TEST(WaveStepBorder, WithoutASnapshotTwoThreadsStepAsOneWorker) {
  test::thread_count threads(2);
  test::lattice fast, ref;
  test::fill_random(fast.f, 4242);
  test::copy(fast.f, ref.f);
  border_snapshot none;
  const step_args got = step(fast.f, none, 0.06, 0.008, 0.3);
  const reference::step_maxima want = reference::wave_step(ref.f, 0.06, 0.008, 0.3, 1);
  EXPECT_EQ(test::first_difference(fast.f, ref.f), "");
  expect_same_maxima(got, want);
}

TEST(WaveStepBorder, EitherFailedSnapshotAllocationFailsAfterBothAreAttempted) {
  static int calls, fail_at;
  auto failing_calloc = [](std::size_t n, std::size_t size) -> void* {
    return calls++ == fail_at ? nullptr : std::calloc(n, size);
  };
  for (fail_at = 0; fail_at < 2; ++fail_at) {
    calls = 0;
    border_snapshot b;
    EXPECT_FALSE(alloc_border_snapshot(b, failing_calloc)) << "failing call " << fail_at;
    EXPECT_EQ(calls, 2);
  }
}

// ---- trains of steps by one team -------------------------------------------

double train_gain(std::uint64_t i, const void*) { return 0.05 + 0.01 * static_cast<double>(i); }

// A train's steps against the reference stepped once per step with the
// same gains: the lattice after the train and the last step's maxima.
void expect_train_matches_reference(const start_state& state, int workers, std::uint64_t steps,
                                    train_snapshots& snaps, int reference_workers) {
  test::thread_count threads(workers);
  test::lattice fast, ref;
  state.fill(fast.f);
  test::copy(fast.f, ref.f);
  step_args got{0.0, 0.008, FLOOR_MAXIMA};
  const wave_train train{steps, 0.008, train_gain, nullptr, nullptr};
  ASSERT_EQ(step_wave_train(fast.f, train, state.omega0, snaps, got.maxima), steps);
  reference::step_maxima want{};
  for (std::uint64_t i = 0; i < steps; ++i)
    want =
        reference::wave_step(ref.f, train_gain(i, nullptr), 0.008, state.omega0, reference_workers);
  EXPECT_EQ(test::first_difference(fast.f, ref.f), "");
  expect_same_maxima(got, want);
}

class WaveStepTrain : public ::testing::TestWithParam<std::tuple<start_state, int>> {};

// Odd and even step counts: the last step's maxima come from either slot.
TEST_P(WaveStepTrain, MatchesTheReferenceSteppedOnceAStep) {
  const auto& [state, workers] = GetParam();
  train_snapshots snaps;
  ASSERT_TRUE(alloc_train_snapshots(snaps));
  for (std::uint64_t steps : {std::uint64_t{1}, std::uint64_t{4}, std::uint64_t{5}}) {
    SCOPED_TRACE(std::to_string(steps) + " steps");
    expect_train_matches_reference(state, workers, steps, snaps, workers);
  }
}

INSTANTIATE_TEST_SUITE_P(StatesAndWorkers, WaveStepTrain,
                         ::testing::Combine(::testing::Values(START_STATES[0], START_STATES[3],
                                                              START_STATES[8]),
                                            ::testing::Values(1, 2, 3, 65)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param)) + "_workers";
                         });

TEST(WaveStepTrainStops, WithoutBothSnapshotsRunsOnOneWorker) {
  train_snapshots half;
  ASSERT_TRUE(alloc_border_snapshot(half.even));
  expect_train_matches_reference(START_STATES[0], 3, 3, half, 1);
}

// The stop flag is read before each step: cleared while step 2 is set up
// (its gain is asked for after its go-ahead), the train stops after it.
TEST(WaveStepTrainStops, StopsBetweenStepsWhenTheFlagIsCleared) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    test::thread_count threads(workers);
    static volatile std::sig_atomic_t go;
    go = 1;
    auto stopping_gain = [](std::uint64_t i, const void*) {
      if (i == 2) go = 0;
      return train_gain(i, nullptr);
    };
    test::lattice fast, ref;
    test::fill_random(fast.f, 99);
    test::copy(fast.f, ref.f);
    train_snapshots snaps;
    ASSERT_TRUE(alloc_train_snapshots(snaps));
    step_args got{0.0, 0.008, FLOOR_MAXIMA};
    const wave_train train{10, 0.008, stopping_gain, nullptr, &go};
    EXPECT_EQ(step_wave_train(fast.f, train, 0.3, snaps, got.maxima), 3u);
    reference::step_maxima want{};
    for (std::uint64_t i = 0; i < 3; ++i)
      want = reference::wave_step(ref.f, train_gain(i, nullptr), 0.008, 0.3, workers);
    EXPECT_EQ(test::first_difference(fast.f, ref.f), "");
    expect_same_maxima(got, want);

    // Stopped before the first step: nothing moves, the maxima stay.
    go = 0;
    step_args none{0.0, 0.008, {1.0f, 2.0f, 3.0f, 4.0f}};
    EXPECT_EQ(step_wave_train(fast.f, train, 0.3, snaps, none.maxima), 0u);
    EXPECT_EQ(test::first_difference(fast.f, ref.f), "");
    EXPECT_EQ(none.maxima.fwd, 4.0f);
  }
}

// A lattice that is zero except for the centre cell, at amplitude 0.1 and
// phase 1.0, swept by one worker.
class SeededCentre : public ::testing::TestWithParam<std::pair<double, double>> {
 protected:
  void SetUp() override {
    test::clear(lat.f);
    lat.f.amp[CENTRE_CELL] = 0.1;
    lat.f.theta[CENTRE_CELL] = 1.0;
  }
  test::lattice lat;
  border_snapshot snap = test::allocated_border();
};

TEST_P(SeededCentre, FirstStepFollowsTheGaussSeidelOrder) {
  const auto [gain, damping] = GetParam();
  test::thread_count threads(1);
  step(lat.f, snap, gain, damping);
  const lattice_fields& f = lat.f;
  const double one_mphi = phi().ONE_MPHI;

  // The three lower neighbours of the centre are swept before it; each has
  // amplitude 0, sees the centre's old values once and nothing else with
  // amplitude, and lies outside the drive shell.
  const double a1 = (0.1 * std::cos(1.0)) * K;
  const double w1 = ((0.1 * std::sin(1.0)) * K) / 1e-9;
  EXPECT_NEAR(w1, 1.6493e6, 1e2);
  const double amp1 = 0.4 * a1;
  const double theta1 = std::fmod(0.4 * w1 + OFFSET, PERIOD);
  for (std::uint32_t c : {cell_index(32, 32, 31), cell_index(31, 32, 32), cell_index(32, 31, 32)}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(f.amp[c], amp1);
    EXPECT_EQ(f.theta[c], theta1);
    EXPECT_EQ(f.t_bwd[c],
              static_cast<float>(static_cast<double>(static_cast<float>(a1)) * one_mphi));
    EXPECT_EQ(f.t_spin[c], static_cast<float>(w1 * one_mphi));
  }

  // The centre sees those new values below it and the untouched zeros of
  // its upper neighbours, which only gain amplitude after it.
  const double c1 = amp1 * std::cos(theta1 - 1.0), s1 = amp1 * std::sin(theta1 - 1.0);
  const double U = (c1 + c1) + c1, V = (s1 + s1) + s1;
  const double a = U * K - damping * 0.1;
  const double w = (V * K) / 0.1;
  EXPECT_EQ(f.amp[CENTRE_CELL], 0.1 + 0.4 * a);
  EXPECT_EQ(f.theta[CENTRE_CELL], std::fmod((0.4 * w + 1.0) + OFFSET, PERIOD));
  EXPECT_GT(f.amp[cell_index(33, 32, 32)], 0.0);
  EXPECT_GT(f.amp[cell_index(32, 32, 33)], 0.0);
}

INSTANTIATE_TEST_SUITE_P(GainAndDamping, SeededCentre,
                         ::testing::Values(std::pair{0.0, 0.0}, std::pair{0.04, 0.005},
                                           std::pair{0.12, 0.012}));

// One active cell on an otherwise zero lattice. Cell (15, 15, 15) is active
// while its x−1, y−1 and z−1 neighbours are not, so nothing swept before it
// picks up its amplitude: its neighbour sums are exactly zero.
constexpr std::uint32_t LONE_CELL = cell_index(15, 15, 15);
static_assert(is_active(15, 15, 15) && !is_active(14, 15, 15) && !is_active(15, 14, 15) &&
              !is_active(15, 15, 14));

struct single_cell_case {
  const char* name;
  double amp, theta, drive, gain, damping;
  double want_amp, want_theta;
};
void PrintTo(const single_cell_case& c, std::ostream* os) { *os << c.name; }

class SingleCell : public ::testing::TestWithParam<single_cell_case> {};

TEST_P(SingleCell, AmplitudeIsClampedAndPhaseIsTheTruncatedRemainder) {
  const single_cell_case& c = GetParam();
  test::lattice lat;
  test::clear(lat.f);
  lat.f.amp[LONE_CELL] = c.amp;
  lat.f.theta[LONE_CELL] = c.theta;
  lat.f.drive_map[LONE_CELL] = c.drive;
  border_snapshot snap = test::allocated_border();
  step(lat.f, snap, c.gain, c.damping);
  EXPECT_EQ(lat.f.amp[LONE_CELL], c.want_amp);
  EXPECT_EQ(lat.f.theta[LONE_CELL], c.want_theta);
}

const double REST_PHASE = std::fmod(OFFSET, PERIOD);

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleCell,
    ::testing::Values(
        single_cell_case{"below_zero_becomes_zero", 1.0, 0.0, 0.0, 0.0, 10.0, 0.0, REST_PHASE},
        single_cell_case{"above_ten_becomes_ten", 9.9, 0.0, 1.0, 1.0, 0.0, 10.0, REST_PHASE},
        single_cell_case{"exactly_ten_stays_ten", 10.0, 0.0, 0.0, 0.0, 0.0, 10.0, REST_PHASE},
        single_cell_case{"inside_range_is_damped", 5.0, 0.0, 0.0, 0.0, 0.01,
                         5.0 + 0.4 * (0.0 - 0.01 * 5.0), REST_PHASE},
        // θ + offset is exactly −1.0: the remainder keeps the dividend's sign.
        single_cell_case{"negative_dividend_gives_negative_phase", 0.0, -(1.0 + OFFSET), 0.0, 0.0,
                         0.0, 0.0, -1.0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WaveStep, NanAmplitudeDividesByTheFloorAndKeepsAFinitePhase) {
  // The lone cell has amplitude NaN; of its neighbours only x+1 has
  // amplitude. The NaN stays in the amplitude, but the phase rate divides by
  // the floor, not by NaN.
  test::thread_count threads(1);
  test::lattice lat;
  test::clear(lat.f);
  const std::uint32_t right = LONE_CELL + 1;
  lat.f.amp[LONE_CELL] = std::numeric_limits<double>::quiet_NaN();
  lat.f.theta[LONE_CELL] = 0.25;
  lat.f.amp[right] = 2.0;
  lat.f.theta[right] = 0.75;
  border_snapshot snap = test::allocated_border();
  const double omega0 = 0.3;
  step(lat.f, snap, 0.06, 0.008, omega0);

  // The other five terms are A_n = 0 times a sine: zeros that leave V as is.
  double s, c;
  maths::sin_cos(0.75 - 0.25, &s, &c);
  const double V = 0.0 + 2.0 * s;
  const double w = (V * K) / 1e-9 + omega0;
  EXPECT_TRUE(std::isnan(lat.f.amp[LONE_CELL]));
  EXPECT_TRUE(std::isfinite(lat.f.theta[LONE_CELL]));
  EXPECT_EQ(lat.f.theta[LONE_CELL], std::fmod((0.4 * w + 0.25) + OFFSET, PERIOD));
}

TEST(WaveStep, ZeroLatticeMovesEveryActiveCellToTheOffsetRemainder) {
  test::lattice lat;
  test::clear(lat.f);
  border_snapshot snap = test::allocated_border();
  const step_args args = step(lat.f, snap, 0.08, 0.005);
  EXPECT_GT(REST_PHASE, 0.0);
  EXPECT_LT(REST_PHASE, 1e-11);
  for (int z = 0; z < GRID; ++z)
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x)
        ASSERT_EQ(lat.f.theta[cell_index(x, y, z)], is_active(x, y, z) ? REST_PHASE : 0.0)
            << x << "," << y << "," << z;

  // Nothing rises above the floor, so every maximum is the floor itself.
  for (float m : {args.maxima.spin, args.maxima.pace, args.maxima.bwd, args.maxima.fwd})
    EXPECT_EQ(static_cast<double>(m), 9.999999717180685e-10);
}

TEST(WaveStep, InactiveCellsAreClearedAndDriveMapIsLeftAlone) {
  test::thread_count threads(2);
  test::lattice lat;
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    lat.f.theta[i] = 7.0;
    lat.f.amp[i] = 3.0;
    lat.f.drive_map[i] = 0.5;
    lat.f.t_fwd[i] = lat.f.t_bwd[i] = lat.f.t_pace[i] = lat.f.t_spin[i] = 2.0f;
  }
  border_snapshot snap = test::allocated_border();
  step(lat.f, snap, 0.06, 0.008);
  int inactive = 0;
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    ASSERT_EQ(lat.f.drive_map[i], 0.5) << i;
    const cell_coords c = cell_coordinates(i);
    if (is_active(c.x, c.y, c.z)) continue;
    ++inactive;
    ASSERT_EQ(lat.f.theta[i], 0.0) << i;
    ASSERT_EQ(lat.f.amp[i], 0.0) << i;
    ASSERT_EQ(lat.f.t_fwd[i], 0.0f) << i;
    ASSERT_EQ(lat.f.t_bwd[i], 0.0f) << i;
    ASSERT_EQ(lat.f.t_pace[i], 0.0f) << i;
    ASSERT_EQ(lat.f.t_spin[i], 0.0f) << i;
  }
  EXPECT_EQ(inactive, 149213);
}

TEST(WaveStep, ZeroBackwardTraceGivesPaceOverTheSinglePrecisionGuard) {
  test::lattice lat;
  test::clear(lat.f);
  lat.f.t_fwd[CENTRE_CELL] = 1.0f;
  border_snapshot snap = test::allocated_border();
  step(lat.f, snap, 0.06, 0.008);
  const float f_new = static_cast<float>(1.0 * phi().PHI_INV + 0.0 * phi().ONE_MPHI);
  EXPECT_EQ(lat.f.t_fwd[CENTRE_CELL], f_new);
  EXPECT_EQ(lat.f.t_bwd[CENTRE_CELL], 0.0f);
  EXPECT_EQ(lat.f.t_pace[CENTRE_CELL], f_new / 1e-7f);
}

TEST(WaveStep, RowSharesCoverAllRowsContiguouslyLargestFirst) {
  for (int P : {1, 2, 3, 7, 64, 1000, 4095, 4096, 4100}) {
    SCOPED_TRACE(P);
    const int q = 4096 / P, m = 4096 % P;
    int next = 0;
    for (int t = 0; t < P; ++t) {
      const row_share s = wave_row_share(t, P);
      ASSERT_EQ(s.begin, next) << "worker " << t;
      ASSERT_EQ(s.end - s.begin, t < m ? q + 1 : q) << "worker " << t;
      next = s.end;
    }
    EXPECT_EQ(next, 4096);
  }
}

}  // namespace
}  // namespace korvat
