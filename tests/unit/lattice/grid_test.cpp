// Cell numbering (x fastest, z slowest), rows, neighbours and the strict
// active-cell test of the 64×64×64 lattice.
#include <gtest/gtest.h>

#include <cstdint>

#include "lattice/grid.h"

namespace korvat {
namespace {

// Indices follow x + 64·y + 4096·z, so the centre (32, 32, 32) is 32 + 2048 + 131072 = 133152, and
// each unit step in the last three cases shows one stride by itself.
TEST(Grid, CellIndexRunsXFastestZSlowest) {
  const struct {
    int x, y, z;
    std::uint32_t index;
  } cases[] = {
      {32, 32, 32, 133152}, {63, 63, 63, 262143}, {0, 0, 0, 0},
      {1, 0, 0, 1},         {0, 1, 0, 64},        {0, 0, 1, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << "," << c.z << ")");
    EXPECT_EQ(cell_index(c.x, c.y, c.z), c.index);
    const cell_coords back = cell_coordinates(c.index);
    EXPECT_EQ(back.x, c.x);
    EXPECT_EQ(back.y, c.y);
    EXPECT_EQ(back.z, c.z);
  }
  EXPECT_EQ(CENTRE_CELL, 133152u);
  EXPECT_EQ(CELLS, 262144u);
}

TEST(Grid, EveryCellRoundTripsThroughItsCoordinates) {
  int bad = 0;
  for (std::uint32_t c = 0; c < 262144u; ++c) {
    const cell_coords p = cell_coordinates(c);
    const bool ok = p.x >= 0 && p.x < 64 && p.y >= 0 && p.y < 64 && p.z >= 0 && p.z < 64 &&
                    cell_index(p.x, p.y, p.z) == c;
    // Failures are counted but only the first is reported, so a broken mapping doesn't print up to
    // 262144 messages.
    if (!ok && bad++ == 0) ADD_FAILURE() << "first bad cell " << c;
  }
  EXPECT_EQ(bad, 0);
}

// The centre is 32 on each axis and the bound is d2 < 900. At z = 2 the distance is exactly 30 and
// the cell is out; at z = 3 it is 29, d2 = 841, and the cell is in.
TEST(Grid, ActiveMeansStrictlyInsideRadiusThirty) {
  const struct {
    int x, y, z;
    int d2;
    bool active;
  } cases[] = {
      {32, 32, 2, 900, false}, {32, 32, 3, 841, true},   {3, 32, 32, 841, true},
      {61, 32, 32, 841, true}, {62, 32, 32, 900, false}, {32, 32, 32, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << "," << c.z << ")");
    EXPECT_EQ(distance_sq(c.x, c.y, c.z), c.d2);
    EXPECT_EQ(is_active(c.x, c.y, c.z), c.active);
  }
}

// Counts the active cells and checks that each lies in 3..61 on every axis
// and that its six neighbour offsets land on the adjacent cells.
TEST(Grid, ExactlyTheExpectedCellsAreActiveAndHaveAllSixNeighbours) {
  // Listed in the order NEIGHBOUR_OFFSETS must have: entry k of both tables is compared.
  const struct {
    int dx, dy, dz;
  } steps[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::uint32_t active = 0;
  int bad = 0;
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        if (!is_active(x, y, z)) continue;
        ++active;
        // An active cell is at most 29 from the centre along an axis, hence 32 ± 29. Its
        // neighbours then stay within 2..62, so adding an offset can't run over into another row
        // or layer.
        bool ok = x >= 3 && x <= 61 && y >= 3 && y <= 61 && z >= 3 && z <= 61;
        // Signed and 64 bits wide, so that adding a negative offset doesn't wrap around.
        const std::int64_t c = cell_index(x, y, z);
        for (int k = 0; k < 6; ++k)
          ok = ok && c + NEIGHBOUR_OFFSETS[k] ==
                         cell_index(x + steps[k].dx, y + steps[k].dy, z + steps[k].dz);
        if (!ok && bad++ == 0) ADD_FAILURE() << "first bad cell " << c;
      }
  EXPECT_EQ(active, 112931u);
  EXPECT_EQ(ACTIVE_CELLS, 112931u);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace korvat
