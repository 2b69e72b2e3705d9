// The live view's picture (watch_render.cpp) at 80×24: every line within
// the width, the grid following the D-bits word, slots of another cycle not
// drawn, the waiting screen with its reason, a terminal too small said so.
#include <gtest/gtest.h>

#include <optional>

#include "ctl/status_report.h"
#include "ctl/watch_history.h"
#include "ctl/watch_render.h"
#include "support/worked_view.h"

namespace korvat::ctl {
namespace {

published_view worked_view() {
  published_view v = test::worked_view_at(7);
  v.mtime = 1000.0;
  return v;
}

int columns_of(const std::string& s) {
  int n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(WatchRender, LatticeScreenFitsAndFollowsTheWord) {
  const published_view v = worked_view();
  watch_history h;
  h.add({6, 990.0, 0.2, 0});
  h.add({7, 1000.0, 0.3, 1});
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    watch_input in{"/run/lattice/state", "/lattice/slots", &v, "", 1002.0, 60.0, &h, utf8};
    const auto lines = render_watch(in, 24, 80);
    ASSERT_EQ(lines.size(), 24u);
    for (const std::string& l : lines) EXPECT_LE(columns_of(l), 80) << l;
    EXPECT_NE(lines[0].find("tick 0x00000007 (7)   step 600"), std::string::npos) << lines[0];
    const std::string set = utf8 ? "■" : "#", clear = utf8 ? "·" : ".";
    EXPECT_NE(lines[4].find("strand 0   " + clear + "  " + clear + "  " + clear + "  " + set),
              std::string::npos)
        << lines[4];
    EXPECT_NE(lines[5].find("strand 1   " + clear + "  " + clear + "  " + clear + "  " + set),
              std::string::npos)
        << lines[5];
    EXPECT_NE(lines[6].find("strand 2   " + clear + "  " + clear + "  " + clear + "  " + clear),
              std::string::npos)
        << lines[6];
    EXPECT_NE(lines[5].find("D4  "), std::string::npos);
    EXPECT_NE(lines[21].find("PS"), std::string::npos) << "lock strip: " << lines[21];
    EXPECT_NE(lines[22].find("rate 0.100 cycles/s"), std::string::npos) << lines[22];
    EXPECT_NE(lines[22].find("updated 2.0 s ago"), std::string::npos) << lines[22];
    EXPECT_EQ(lines[23], " q quit");
  }
  // A wider terminal gets longer bars, still within the width.
  watch_input in{"/run/lattice/state", "/lattice/slots", &v, "", 1002.0, 60.0, &h, true};
  const auto wide = render_watch(in, 30, 120);
  ASSERT_EQ(wide.size(), 30u);
  for (const std::string& l : wide) EXPECT_LE(columns_of(l), 120) << l;
  EXPECT_EQ(columns_of(wide[1]), 120) << "the rule spans the width";
  // Stale: said on the last line.
  in.now = 1100.0;
  EXPECT_NE(
      render_watch(in, 24, 80)[23].find("STALE: no new cycle for 100 s, waiting for the daemon"),
      std::string::npos);
}

// Slot files that are not the state file's cycle: no bars, and the screen
// does not call them another cycle's either, as some may be newer.
TEST(WatchRender, SlotsOfAnotherCycleAreCalledStaleOrMixed) {
  const struct {
    std::optional<std::uint32_t> slots_tick;
    const char* said;
  } cases[] = {{0x27, "the last cycle to publish all of them\nwas tick 0x00000027\n"},
               {std::nullopt, "no cycle has published all of them\nsince the daemon started\n"}};
  for (const auto& c : cases) {
    published_view v = worked_view();
    v.slots_current = false;
    v.slots_tick = c.slots_tick;
    watch_history h;
    const watch_input in{"/run/lattice/state", "/lattice/slots", &v, "", 1002.0, 60.0, &h, false};
    std::string right;  // the slots panel, from column 25 (ASCII: a byte a column)
    for (const std::string& l : render_watch(in, 24, 80))
      if (l.size() > 25) right += l.substr(25) + "\n";
    EXPECT_NE(right.find("SLOTS STALE OR MIXED: not this cycle's files\n"), std::string::npos)
        << right;
    EXPECT_NE(right.find(c.said), std::string::npos) << right;
    EXPECT_EQ(right.find("D1  "), std::string::npos) << "no bars: " << right;
  }
}

TEST(WatchRender, WaitingScreenSaysWhyAndSmallTerminalsAreTold) {
  watch_history h;
  watch_input in{"/run/lattice/state",
                 "/lattice/slots",
                 nullptr,
                 "/run/lattice/state: No such file or directory",
                 0.0,
                 60.0,
                 &h,
                 true};
  const auto lines = render_watch(in, 24, 80);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("waiting for the daemon"), std::string::npos) << all;
  EXPECT_NE(all.find("/run/lattice/state: No such file or directory"), std::string::npos) << all;
  EXPECT_EQ(all.find("strand"), std::string::npos);

  const auto small = render_watch(in, 20, 60);
  ASSERT_EQ(small.size(), 20u);
  EXPECT_EQ(small[0], "korvatctl watch needs 80x24, this terminal is 60x20");
}

}  // namespace
}  // namespace korvat::ctl
