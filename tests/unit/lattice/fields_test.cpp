// Allocation of the seven cell fields: zero-filled, in a fixed order with
// the right element sizes, every allocation attempted before judging.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lattice/fields.h"

namespace korvat {
namespace {

// State of the injected allocator (a plain function pointer cannot capture).
struct alloc_log {
  int calls = 0;
  int fail_at = -1;  // the call that returns nullptr, -1 for none
  std::size_t count[16] = {};
  std::size_t size[16] = {};
};
alloc_log g_log;

void* logging_calloc(std::size_t count, std::size_t size) {
  const int i = g_log.calls++;
  if (i < 16) {
    g_log.count[i] = count;
    g_log.size[i] = size;
  }
  return i == g_log.fail_at ? nullptr : std::calloc(count, size);
}

template <typename T>
bool all_zero_bits(const T* a) {
  static const T zeros[1024] = {};
  for (std::size_t i = 0; i < 262144; i += 1024)
    if (std::memcmp(a + i, zeros, sizeof zeros) != 0) return false;
  return true;
}

TEST(Fields, AllocateSevenZeroFilledArraysWithMaximaAtOne) {
  g_log = {};
  lattice_fields f;
  ASSERT_TRUE(alloc_fields(f, logging_calloc));

  // theta, amp, drive_map are doubles; the four traces are floats.
  ASSERT_EQ(g_log.calls, 7);
  const std::size_t sizes[7] = {8, 8, 8, 4, 4, 4, 4};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(g_log.count[i], 262144u) << "call " << i;
    EXPECT_EQ(g_log.size[i], sizes[i]) << "call " << i;
  }
  EXPECT_TRUE(all_zero_bits(f.theta.get()));
  EXPECT_TRUE(all_zero_bits(f.amp.get()));
  EXPECT_TRUE(all_zero_bits(f.drive_map.get()));
  EXPECT_TRUE(all_zero_bits(f.t_fwd.get()));
  EXPECT_TRUE(all_zero_bits(f.t_bwd.get()));
  EXPECT_TRUE(all_zero_bits(f.t_pace.get()));
  EXPECT_TRUE(all_zero_bits(f.t_spin.get()));
  EXPECT_EQ(f.maxima.fwd, 1.0f);
  EXPECT_EQ(f.maxima.bwd, 1.0f);
  EXPECT_EQ(f.maxima.pace, 1.0f);
  EXPECT_EQ(f.maxima.spin, 1.0f);
}

TEST(Fields, AnyOneFailedAllocationFailsAfterAllSevenAreAttempted) {
  for (int failing = 0; failing < 7; ++failing) {
    SCOPED_TRACE(testing::Message() << "failing call " << failing);
    g_log = {};
    g_log.fail_at = failing;
    lattice_fields f;
    EXPECT_FALSE(alloc_fields(f, logging_calloc));
    EXPECT_EQ(g_log.calls, 7);
  }
}

}  // namespace
}  // namespace korvat
