// The live view's memory (watch_history.cpp): the cycle rate across the
// tick's wrap, a new run starting the history afresh, the history squeezed
// into the columns there are.
#include <gtest/gtest.h>

#include "ctl/watch_history.h"

namespace korvat::ctl {
namespace {

TEST(WatchHistory, RateCountsTicksOverPublicationTimeAcrossTheWrap) {
  watch_history h;
  EXPECT_EQ(h.cycle_rate(), 0.0);
  h.add({0xFFFFFFFEu, 100.0, 0.1, 0});
  EXPECT_EQ(h.cycle_rate(), 0.0);
  h.add({0xFFFFFFFFu, 100.5, 0.2, 0});
  h.add({0xFFFFFFFFu, 100.6, 0.9, 0});  // the same cycle seen again
  h.add({1u, 101.5, 0.3, 1});           // one cycle missed by the reader
  EXPECT_EQ(h.size(), 3u);
  EXPECT_DOUBLE_EQ(h.cycle_rate(), 3.0 / 1.5);
}

TEST(WatchHistory, ANewRunStartsAfresh) {
  const struct {
    const char* name;
    cycle_sample next;
  } cases[] = {{"tick went back", {5u, 200.0, 0.5, 0}},
               {"tick leapt ahead", {10u + watch_history::MAX_LEAP + 1, 200.0, 0.5, 0}},
               {"time went back", {11u, 50.0, 0.5, 0}}};
  for (const auto& c : cases) {
    watch_history h;
    h.add({9u, 99.0, 0.1, 0});
    h.add({10u, 100.0, 0.1, 0});
    h.add(c.next);
    EXPECT_EQ(h.size(), 1u) << c.name;
  }
}

TEST(WatchHistory, ColumnsAverageEqualGroupsNewestLast) {
  watch_history h;
  // Lock states cycle through three, so the first and the last sample of a
  // group of five differ: a column shows the newest one's.
  for (std::uint32_t t = 0; t < 400; ++t)
    h.add({t, 1000.0 + t, static_cast<double>(t), static_cast<int>(t % 3)});
  EXPECT_EQ(h.size(), watch_history::CAPACITY);  // ticks 100..399
  const auto cols = h.columns(73);               // groups of 5: 60 columns
  ASSERT_EQ(cols.size(), 60u);
  EXPECT_DOUBLE_EQ(cols.back().R, (395 + 396 + 397 + 398 + 399) / 5.0);
  EXPECT_EQ(cols.back().lock_state, 399 % 3);
  EXPECT_DOUBLE_EQ(cols.front().R, (100 + 101 + 102 + 103 + 104) / 5.0);
  EXPECT_EQ(cols.front().lock_state, 104 % 3);
  EXPECT_EQ(h.columns(1000).size(), 300u);  // room for every cycle
}

}  // namespace
}  // namespace korvat::ctl
