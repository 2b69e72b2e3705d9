// The drive-gain schedules: four sine periods over the settle phase between
// −0.04 and 0.12, and one period every 512 global steps between 0.04 and 0.08
// in the run cycles.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/lifecycle.h"

namespace korvat {
namespace {

TEST(DriveGain, SettleAndRunSchedulesReachTheirStartPeaksAndTroughs) {
  constexpr std::int32_t N = 1600;  // a multiple of 16: every quarter period is a whole step
  const struct {
    const char* where;
    double gain, want;
  } cases[] = {
      {"settle, k = 0", settle_gain(0, N), 0.04},
      {"settle peak, k = N/16", settle_gain(N / 16, N), 0.12},
      {"settle trough, k = 3N/16", settle_gain(3 * N / 16, N), -0.04},
      {"run, s = 0", run_gain(0), 0.06},
      {"run peak, s = 128", run_gain(128), 0.08},
      {"run trough, s = 384", run_gain(384), 0.04},
  };
  // The sine of a computed angle is within a few ULP of ±1 or 0.
  for (const auto& c : cases) EXPECT_NEAR(c.gain, c.want, 1e-12) << c.where;
}

}  // namespace
}  // namespace korvat
