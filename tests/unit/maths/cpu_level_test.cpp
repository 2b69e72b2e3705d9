// The level KORVAT_CPU_LEVEL gives a process on processors of each best
// level: a runnable level is honoured, anything else leaves the best level
// and says why (no level's name, or one above the processor), and an unset
// or empty variable asks for nothing.
#include "maths/cpu_level.h"

#include <gtest/gtest.h>

namespace korvat::maths {
namespace {

TEST(CpuLevelChoice, HonoursOnlyALevelTheProcessorRuns) {
  using R = cpu_level_request;
  using L = cpu_level;
  const struct {
    const char* text;
    L best;
    R request;
    L level;
  } cases[] = {
      {nullptr, L::v3, R::none, L::v3},
      {"", L::v4, R::none, L::v4},
      {"x86-64", L::v3, R::honoured, L::baseline},
      {"baseline", L::v4, R::honoured, L::baseline},
      {"v3", L::v3, R::honoured, L::v3},
      {"x86-64-v3", L::v4, R::honoured, L::v3},
      {"v4", L::v3, R::unrunnable, L::v3},
      {"x86-64-v4", L::baseline, R::unrunnable, L::baseline},
      {"v3", L::baseline, R::unrunnable, L::baseline},
      {"sse2", L::v3, R::unknown, L::v3},
      {"V3", L::v4, R::unknown, L::v4},
      {"v3 ", L::v3, R::unknown, L::v3},
  };
  for (const auto& c : cases) {
    const level_choice got = choose_cpu_level(c.text, c.best);
    const char* name = c.text ? c.text : "(unset)";
    EXPECT_EQ(got.request, c.request) << name << " on " << cpu_level_name(c.best);
    EXPECT_EQ(got.level, c.level) << name << " on " << cpu_level_name(c.best);
  }
}

}  // namespace
}  // namespace korvat::maths
