// The cycle marker as the daemon writes it and korvatctl reads it back:
// both phases, targets never published ("none") and published at a tick,
// and markers korvatctl must refuse rather than trust.
#include "publish/cycle_marker.h"

#include <gtest/gtest.h>

#include <string>

#include "ctl/cycle_marker_reader.h"

namespace korvat {
namespace {

std::string format(const cycle_marker& m) {
  char buf[CYCLE_MARKER_MAX];
  return std::string(buf, format_cycle_marker(m, buf, sizeof buf));
}

TEST(CycleMarker, ReadsBackWhatTheDaemonWrites) {
  cycle_marker m;
  m.run = 1765900000123456789ull;
  m.pid = 4242;
  m.cycle = 17;
  m.tick = 0xFFFFFFFFu;
  m.slots = {true, 0xFFFFFFFEu, 30};  // failing since the cycle before
  m.state = {true, 0xFFFFFFFFu, 0};
  m.bits = {false, 0, 2};
  for (const bool published : {false, true}) {
    m.published = published;
    const std::string text = format(m);
    EXPECT_EQ(text, std::string("RUN=1765900000123456789\nCYCLE=17\nPHASE=") +
                        (published ? "published" : "publishing") +
                        "\nTICK=0xFFFFFFFF\nSLOTS_TICK=0xFFFFFFFE\nSTATE_TICK=0xFFFFFFFF\n"
                        "BITS_TICK=none\nPID=4242\n");
    ctl::cycle_marker_view v;
    std::string error;
    ASSERT_TRUE(ctl::parse_cycle_marker(text, v, error)) << error;
    EXPECT_EQ(v.published, published);
    EXPECT_EQ(v.tick, 0xFFFFFFFFu);
    EXPECT_EQ(v.slots_tick, 0xFFFFFFFEu);
    EXPECT_EQ(v.state_tick, 0xFFFFFFFFu);
  }
  m.slots = {};
  ctl::cycle_marker_view v;
  std::string error;
  ASSERT_TRUE(ctl::parse_cycle_marker(format(m), v, error)) << error;
  EXPECT_FALSE(v.slots_tick.has_value());
}

TEST(CycleMarker, ReaderRefusesWhatTheDaemonNeverWrites) {
  const std::string good =
      "RUN=5\nCYCLE=1\nPHASE=published\nTICK=0x00000001\nSLOTS_TICK=0x00000001\n"
      "STATE_TICK=0x00000001\nBITS_TICK=none\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"Empty", ""},
      {"CutShort", good.substr(0, good.size() - 1)},
      {"ExtraLine", good + "X=1\n"},
      {"KeyPrefixOnly", "RUNS=5\n" + good.substr(6)},
      {"OtherKeyOfTheSameLength", "RUM=5\n" + good.substr(6)},
      {"LowerCaseHex",
       [&] {
         std::string s = good;
         s.replace(s.find("TICK=0x00000001"), 15, "TICK=0x0000000a");
         return s;
       }()},
      {"UnknownPhase",
       [&] {
         std::string s = good;
         s.replace(s.find("published"), 9, "half-done");
         return s;
       }()},
      {"LeadingZeroCount", "RUN=05\n" + good.substr(6)},
  };
  for (const auto& c : cases) {
    ctl::cycle_marker_view v;
    std::string error;
    EXPECT_FALSE(ctl::parse_cycle_marker(c.text, v, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  ctl::cycle_marker_view v;
  std::string error;
  EXPECT_TRUE(ctl::parse_cycle_marker(good, v, error)) << error;
}

TEST(CycleMarker, LivesBesideTheStateFile) {
  EXPECT_EQ(ctl::cycle_marker_path("/run/lattice/state"), "/run/lattice/cycle");
  EXPECT_EQ(ctl::cycle_marker_path("state"), "./cycle");
  EXPECT_EQ(ctl::cycle_marker_path("/state"), "/cycle");
  EXPECT_EQ(std::string(CYCLE_MARKER_PATH), "/run/lattice/cycle");
}

}  // namespace
}  // namespace korvat
