// korvatctl's side of the cycle marker: the daemon's PID on an eighth line
// or none from an older daemon, every other shape of that line refused, and
// a read between two markers taken as one cycle's only when the two texts
// are the same "published" marker byte for byte.
#include "ctl/cycle_marker_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvat::ctl {
namespace {

const std::string SEVEN_LINES =
    "RUN=5\nCYCLE=1\nPHASE=published\nTICK=0x00000001\nSLOTS_TICK=0x00000001\n"
    "STATE_TICK=0x00000001\nBITS_TICK=none\n";

TEST(CycleMarkerReader, TakesThePidLineOrItsAbsenceAndNothingElse) {
  const struct {
    const char* name;
    std::string after_seven;  // what follows BITS_TICK=
    bool accepted;
    std::optional<long> pid;
  } cases[] = {
      {"OlderDaemonWithoutPid", "", true, std::nullopt},
      {"Pid", "PID=1234\n", true, 1234},
      {"PidOne", "PID=1\n", true, 1},
      {"LargestPid", "PID=2147483647\n", true, 2147483647},
      {"PidZero", "PID=0\n", false, std::nullopt},
      {"NegativePid", "PID=-1\n", false, std::nullopt},
      {"PidWithALetter", "PID=12a\n", false, std::nullopt},
      {"PidWithLeadingZero", "PID=0123\n", false, std::nullopt},
      {"PidWithPlusSign", "PID=+12\n", false, std::nullopt},
      {"EmptyPid", "PID=\n", false, std::nullopt},
      {"PidBeyondPidT", "PID=2147483648\n", false, std::nullopt},
      {"PidCutShort", "PID=12", false, std::nullopt},
      {"OtherEighthLine", "X=1\n", false, std::nullopt},
      {"LowerCaseKey", "pid=12\n", false, std::nullopt},
      {"NinthLine", "PID=1234\nX=1\n", false, std::nullopt},
      {"PidTwice", "PID=1234\nPID=1234\n", false, std::nullopt},
      {"BlankLine", "\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    cycle_marker_view v;
    v.pid = 99;  // a value from an earlier marker must not survive
    std::string error;
    EXPECT_EQ(parse_cycle_marker(SEVEN_LINES + c.after_seven, v, error), c.accepted)
        << c.name << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(v.pid, c.pid) << c.name;
      EXPECT_TRUE(v.published) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(CycleMarkerReader, OneCycleOnlyBetweenTheSamePublishedText) {
  const std::string published = SEVEN_LINES + "PID=1234\n";
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = published;
    return s.replace(s.find(from), from.size(), to);
  };
  const struct {
    const char* name;
    std::string before, after;
    bool one_cycle;
  } cases[] = {
      {"SamePublishedMarker", published, published, true},
      {"SameMarkerOfAnOlderDaemon", SEVEN_LINES, SEVEN_LINES, true},
      // A daemon started anew from the same tick: only RUN and PID differ.
      {"RunChanged", published, with("RUN=5", "RUN=6"), false},
      {"PidChanged", published, with("PID=1234", "PID=1235"), false},
      {"NewCycle", published, with("CYCLE=1", "CYCLE=2"), false},
      {"PublishingAfter", published, with("PHASE=published", "PHASE=publishing"), false},
      {"PublishingBoth", with("PHASE=published", "PHASE=publishing"),
       with("PHASE=published", "PHASE=publishing"), false},
      {"EmptyAfter", published, "", false},
      {"CutShortAfter", published, published.substr(0, 40), false},
      {"MalformedBoth", "RUN=5\n", "RUN=5\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one_cycle_between(c.before, c.after), c.one_cycle) << c.name;
}

}  // namespace
}  // namespace korvat::ctl
