// korvatctl read's --timeout: any number of seconds above 0 that a user
// can write is taken, and reaches the library as an int of milliseconds
// that never overflows (it once wrapped past 2^31 ms, about 24.8 days, and
// a wait of 3000000 s gave up after 2).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ctl/ctl_options.h"
#include "ctl/read_command.h"

namespace korvat::ctl {
namespace {

bool parse(const char* timeout, ctl_options& o, std::string& error) {
  const std::vector<const char*> argv = {"korvatctl", "read", "--next", "--timeout", timeout};
  return parse_ctl_options(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(ReadTimeout, AnyNumberOfSecondsAboveZeroIsTakenWhole) {
  const struct {
    const char* text;
    double seconds;
  } taken[] = {{"0.3", 0.3},     {"0.0001", 0.0001}, {"2147483.648", 2147483.648},
               {"3000000", 3e6}, {"9e18", 9e18},     {"1e300", 1e300}};
  for (const auto& t : taken) {
    ctl_options o;
    std::string error;
    ASSERT_TRUE(parse(t.text, o, error)) << t.text << ": " << error;
    EXPECT_EQ(o.timeout_seconds, t.seconds) << t.text;
  }
  for (const char* refused : {"0", "-1", "inf", "nan", "1e400", "5s", ""}) {
    ctl_options o;
    std::string error;
    EXPECT_FALSE(parse(refused, o, error)) << refused;
    EXPECT_NE(error.find("--timeout takes a number of seconds above 0"), std::string::npos)
        << refused << ": " << error;
  }
}

TEST(ReadTimeout, ReachesTheLibraryAsMillisecondsThatNeverOverflow) {
  const struct {
    double seconds;
    int ms;
  } cases[] = {
      {0.3, 300},     {0.0001, 1},  // rounded up: never a wait of 0 that only looks
      {0.0, 0},       {-1.0, 0},       {2147483.647, INT_MAX}, {2147483.648, INT_MAX},
      {3e6, INT_MAX}, {9e18, INT_MAX}, {1e300, INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(library_ms(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace korvat::ctl
