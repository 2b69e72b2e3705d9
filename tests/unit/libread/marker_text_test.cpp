// The readers' side of the cycle marker: the daemon's PID on an eighth
// line or none from an older daemon, and every other shape of that line
// refused.
#include "libread/marker_text.h"
#include "libread/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace korvat::read {
namespace {

const std::string SEVEN_LINES =
    "RUN=5\nCYCLE=1\nPHASE=published\nTICK=0x00000001\nSLOTS_TICK=0x00000001\n"
    "STATE_TICK=0x00000001\nBITS_TICK=none\n";

TEST(CycleMarkerReader, TakesThePidLineOrItsAbsenceAndNothingElse) {
  const struct {
    const char* name;
    std::string after_seven;  // what follows BITS_TICK=
    bool accepted;
    long pid;  // 0: none
  } cases[] = {
      {"OlderDaemonWithoutPid", "", true, 0},
      {"Pid", "PID=1234\n", true, 1234},
      {"PidOne", "PID=1\n", true, 1},
      {"LargestPid", "PID=2147483647\n", true, 2147483647},
      {"PidZero", "PID=0\n", false, 0},
      {"NegativePid", "PID=-1\n", false, 0},
      {"PidWithALetter", "PID=12a\n", false, 0},
      {"PidWithLeadingZero", "PID=0123\n", false, 0},
      {"PidWithPlusSign", "PID=+12\n", false, 0},
      {"EmptyPid", "PID=\n", false, 0},
      {"PidBeyondPidT", "PID=2147483648\n", false, 0},
      {"PidCutShort", "PID=12", false, 0},
      {"OtherEighthLine", "X=1\n", false, 0},
      {"LowerCaseKey", "pid=12\n", false, 0},
      {"NinthLine", "PID=1234\nX=1\n", false, 0},
      {"PidTwice", "PID=1234\nPID=1234\n", false, 0},
      {"BlankLine", "\n", false, 0},
  };
  for (const auto& c : cases) {
    korvat_marker v{};
    v.pid = 99;  // a value from an earlier marker must not survive
    bool published = false;
    char error[256];
    message why(error, sizeof error);
    EXPECT_EQ(parse_marker(SEVEN_LINES + c.after_seven, v, published, why), c.accepted)
        << c.name << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(v.pid, c.pid) << c.name;
      EXPECT_TRUE(published) << c.name;
    } else {
      EXPECT_STRNE(error, "") << c.name;
    }
  }
}

// The daemon prints a word as "0x%08X": exactly ten characters, upper-case
// digits. A word with one digit more or less is another file's text.
TEST(PublishedNumbers, WordsAreTenCharactersOfUpperCaseHexadecimal) {
  const struct {
    const char* text;
    bool accepted;
    std::uint32_t value;
  } cases[] = {
      {"0x000000A7", true, 0xA7}, {"0xFFFFFFFF", true, 0xFFFFFFFFu},
      {"0x000000A7F", false, 0},  {"0x000000A70", false, 0},
      {"0x000000A", false, 0},    {"0x000000a7", false, 0},
      {"0X000000A7", false, 0},   {"00x000000A7", false, 0},
      {"0x-00000A7", false, 0},   {"", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t v = 7;
    EXPECT_EQ(read_word(c.text, v) == number_status::ok, c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvat::read
