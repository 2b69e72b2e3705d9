// The drive shell (24 ≤ r < 30) and the D-slot shell (cells within 1.5 of
// each readout radius), checked against an independent recomputation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "lattice/grid.h"
#include "lattice/shells.h"

namespace korvat {
namespace {

constexpr double PI = 3.141592653589793;

// Compares representations instead of values: +0.0 and -0.0 differ here although == calls them
// equal, which matters for azimuths of zero.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The shells are built once for the whole suite and shared by its tests, which only read them; a
// test that changed s_ would affect those that run after it.
class Shells : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(build_shells(s_)); }

  // Binary search by cell, returning nullptr when the cell has no drive entry. It depends on the
  // ascending cell order that AreOrderedByCellThenSlot checks; on an unsorted list it could miss
  // entries.
  static const drive_entry* find_drive(std::uint32_t cell) {
    const drive_entry* end = s_.drive_shell.get() + s_.n_drive;
    const drive_entry* e =
        std::lower_bound(static_cast<const drive_entry*>(s_.drive_shell.get()), end, cell,
                         [](const drive_entry& d, std::uint32_t c) { return d.cell < c; });
    return e != end && e->cell == cell ? e : nullptr;
  }

  static geometry_shells s_;
};
geometry_shells Shells::s_;

TEST_F(Shells, HaveTheExpectedSizes) {
  EXPECT_EQ(s_.n_drive, 55184u);
  EXPECT_EQ(s_.n_dslot, 499736u);
  // One cell can be within reach of several readout radii and then has one entry for each, so
  // there are far fewer distinct cells than entries.
  std::set<std::uint32_t> cells;
  for (std::uint64_t i = 0; i < s_.n_dslot; ++i) cells.insert(s_.dslot_shell[i].cell);
  EXPECT_EQ(cells.size(), 92582u);
}

TEST_F(Shells, AreOrderedByCellThenSlot) {
  for (std::uint64_t i = 1; i < s_.n_drive; ++i)
    ASSERT_LT(s_.drive_shell[i - 1].cell, s_.drive_shell[i].cell) << "drive entry " << i;
  // The comparison is strict, so besides the order it rules out a repeated pair of cell and slot.
  for (std::uint64_t i = 1; i < s_.n_dslot; ++i) {
    const dslot_entry& a = s_.dslot_shell[i - 1];
    const dslot_entry& b = s_.dslot_shell[i];
    ASSERT_TRUE(a.cell < b.cell || (a.cell == b.cell && a.slot < b.slot)) << "dslot entry " << i;
  }
}

// In the lowest active layer, z = 3, dz² is 841, which leaves dx² + dy² ≤ 58. The smallest y
// offset is then -7 and the smallest x offset beside it -3, giving cell (29, 25, 3) with d2 = 9 +
// 49 + 841 = 899.
TEST_F(Shells, DriveShellStartsAtTheOuterEdgeAndIncludesRadius24) {
  EXPECT_EQ(s_.drive_shell[0].cell, 13917u);
  EXPECT_EQ(cell_index(29, 25, 3), 13917u);
  EXPECT_EQ(distance_sq(29, 25, 3), 899);

  // Straight below the centre at r = 24: both atan2 arguments are zero, so the azimuth is +0, and
  // acos(-24/24) is pi. The depth below radius 30 is 6, so the weight is exp(-36/4) = exp(-9). One
  // cell further out (r = 25) is still in the shell, one further in (r = 23) is not.
  const drive_entry* at24 = find_drive(cell_index(32, 32, 8));
  ASSERT_NE(at24, nullptr);
  EXPECT_TRUE(same_bits(at24->azimuth, 0.0f));
  EXPECT_EQ(at24->polar, static_cast<float>(PI));
  EXPECT_EQ(at24->weight, static_cast<float>(std::exp(-9.0)));
  EXPECT_NE(find_drive(cell_index(32, 32, 7)), nullptr);
  EXPECT_EQ(find_drive(cell_index(32, 32, 9)), nullptr);
}

TEST_F(Shells, FirstDslotCellLiesNearAllEightOuterRadii) {
  ASSERT_GE(s_.n_dslot, 8u);
  const dslot_entry& first = s_.dslot_shell[0];
  EXPECT_EQ(cell_index(31, 30, 3), 14239u);
  // Cell (31, 30, 3) has d2 = 1 + 4 + 841 = 846, r about 29.09. Its entries are slots 3, 7, 11 up
  // to 31, with the same angles because these depend on the cell alone.
  for (int i = 0; i < 8; ++i) {
    const dslot_entry& e = s_.dslot_shell[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.cell, 14239u);
    EXPECT_EQ(e.slot, 3 + 4 * i);
    EXPECT_TRUE(same_bits(e.azimuth, first.azimuth));
    EXPECT_TRUE(same_bits(e.polar, first.polar));
  }
  // The ninth entry belongs to another cell, so the first has exactly these eight.
  EXPECT_NE(s_.dslot_shell[8].cell, 14239u);
}

// atan2 gives +pi for a y of +0 and a negative x, but -pi for a y of -0. The sign of the zero
// therefore decides which end of the range these cells get.
TEST_F(Shells, AzimuthOnTheNegativeXAxisIsPlusPi) {
  int seen_pi = 0, seen_zero = 0;
  auto check = [&](std::uint32_t cell, float azimuth) {
    const cell_coords p = cell_coordinates(cell);
    // Keeps the cells with y = 32 and x ≤ 32. Those at x = 32 lie on the z axis, where both
    // offsets are zero and the azimuth must be +0.
    if (p.y != 32 || p.x > 32) return;
    if (p.x < 32) {
      ++seen_pi;
      EXPECT_EQ(azimuth, static_cast<float>(PI)) << "cell " << cell;
    } else {
      ++seen_zero;
      EXPECT_TRUE(same_bits(azimuth, 0.0f)) << "cell " << cell;
    }
  };
  for (std::uint64_t i = 0; i < s_.n_drive; ++i)
    check(s_.drive_shell[i].cell, s_.drive_shell[i].azimuth);
  for (std::uint64_t i = 0; i < s_.n_dslot; ++i)
    check(s_.dslot_shell[i].cell, s_.dslot_shell[i].azimuth);
  // Without these counts the test would pass even if no entry had reached the checks above.
  EXPECT_GT(seen_pi, 0);
  EXPECT_GT(seen_zero, 0);
}

TEST_F(Shells, CentreIsInNeither) {
  EXPECT_EQ(find_drive(CENTRE_CELL), nullptr);
  for (std::uint64_t i = 0; i < s_.n_dslot; ++i)
    ASSERT_NE(s_.dslot_shell[i].cell, CENTRE_CELL) << "dslot entry " << i;
}

TEST_F(Shells, EverySlotHasEntriesAndTheOuterSlotsHaveEqualCounts) {
  std::uint64_t count[SLOTS] = {};
  for (std::uint64_t i = 0; i < s_.n_dslot; ++i) {
    // Fatal, because the slot is the index into count on the next line.
    ASSERT_LT(s_.dslot_shell[i].slot, SLOTS);
    ++count[s_.dslot_shell[i].slot];
  }
  for (int k = 0; k < SLOTS; ++k) EXPECT_GT(count[k], 0u) << "slot " << k;
  // Slots 7, 11 up to 31 are each compared with slot 3.
  for (int strand = 1; strand < 8; ++strand)
    EXPECT_EQ(count[strand * 4 + 3], count[3]) << "strand " << strand;
}

// Recomputes both lists from the membership rules, with the drive test on
// the integer squared distance and the angles in doubles rounded to float.
TEST_F(Shells, EntriesMatchAnIndependentRecomputation) {
  std::vector<drive_entry> drive;
  std::vector<dslot_entry> dslot;
  // Visiting z, y, x and then k in ascending order yields entries sorted by cell and slot, so the
  // lists can be compared index by index without sorting.
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int dx = x - 32, dy = y - 32, dz = z - 32;
        const int d2 = dx * dx + dy * dy + dz * dz;
        // The centre is skipped because its polar angle would be acos(0/0).
        if (d2 >= 900 || d2 == 0) continue;
        const double r = std::sqrt(static_cast<double>(d2));
        const float azimuth = static_cast<float>(std::atan2(double(dy), double(dx)));
        const float polar = static_cast<float>(std::acos(dz / r));
        const std::uint32_t cell = static_cast<std::uint32_t>(z * 4096 + y * 64 + x);
        // 576 is 24², so the inner edge is decided exactly, without a rounded square root.
        if (d2 >= 576) {
          const double depth = 30.0 - r;
          drive.push_back(
              {cell, azimuth, polar, static_cast<float>(std::exp(-(depth * depth) / 4.0))});
        }
        // A cell gets one entry for each radius it is strictly within 1.5 of, which may be none or
        // several.
        for (int k = 0; k < 32; ++k)
          if (std::fabs(r - DSLOT_RADII[k]) < 1.5)
            dslot.push_back({cell, static_cast<std::uint8_t>(k), azimuth, polar});
      }

  // The sizes must agree before the loops below index both lists with one counter.
  ASSERT_EQ(s_.n_drive, drive.size());
  ASSERT_EQ(s_.n_dslot, dslot.size());
  // Shared by both loops: once a drive entry differs, later differences are only counted,
  // including those in the D-slot list.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < drive.size(); ++i) {
    const drive_entry& got = s_.drive_shell[i];
    const drive_entry& want = drive[i];
    if (got.cell != want.cell || !same_bits(got.azimuth, want.azimuth) ||
        !same_bits(got.polar, want.polar) || !same_bits(got.weight, want.weight))
      if (bad++ == 0) ADD_FAILURE() << "first differing drive entry " << i << " cell " << want.cell;
  }
  for (std::size_t i = 0; i < dslot.size(); ++i) {
    const dslot_entry& got = s_.dslot_shell[i];
    const dslot_entry& want = dslot[i];
    if (got.cell != want.cell || got.slot != want.slot || !same_bits(got.azimuth, want.azimuth) ||
        !same_bits(got.polar, want.polar))
      if (bad++ == 0) ADD_FAILURE() << "first differing dslot entry " << i << " cell " << want.cell;
  }
  EXPECT_EQ(bad, 0u);
}

// Injected allocator: records each request and fails the chosen calls.
struct alloc_log {
  int calls = 0;
  unsigned fail_mask = 0;  // bit i: call i returns nullptr
  std::size_t size[4] = {};
};
alloc_log g_log;

// Calls beyond the fourth are still counted but their sizes aren't stored, so an unexpected extra
// request shows up in calls without writing past the array.
void* logging_malloc(std::size_t size) {
  const int i = g_log.calls++;
  if (i < 4) g_log.size[i] = size;
  return (g_log.fail_mask >> i) & 1u ? nullptr : std::malloc(size);
}

// The drive shell must be requested first and the D-slot shell second, each in a single call sized
// for its final count.
TEST(ShellAllocation, RequestsRoomForExactlyTheCountedRecords) {
  g_log = {};
  geometry_shells s;
  ASSERT_TRUE(build_shells(s, logging_malloc));
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(g_log.size[0], 55184u * sizeof(drive_entry));
  EXPECT_EQ(g_log.size[1], 499736u * sizeof(dslot_entry));
}

TEST(ShellAllocation, EitherFailureFailsAfterBothAreAttempted) {
  // Mask 1 fails the first request, 2 the second and 3 both. Two calls are expected each time, so
  // a failed first request must not end the build early.
  for (unsigned mask : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "fail mask " << mask);
    // The log is global, so it is cleared for each mask; otherwise the call numbers would run on
    // and the mask bits would no longer match them.
    g_log = {};
    g_log.fail_mask = mask;
    geometry_shells s;
    EXPECT_FALSE(build_shells(s, logging_malloc));
    EXPECT_EQ(g_log.calls, 2);
  }
}

}  // namespace
}  // namespace korvat
