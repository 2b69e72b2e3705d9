// Each processor level runs the version of every per-level kernel built for
// it. All versions give the same bits, so no bit-for-bit test can tell which
// one ran: a level handed another level's version passes all of them, and
// only loses the speed (or, for a wider version on a narrower processor,
// crashes on another machine).
#include <gtest/gtest.h>

#include <string>

#include "drive_map/drive_terms.h"
#include "lattice/wave_step.h"
#include "maths/cpu_level.h"
#include "readout/dslot_tally.h"
#include "support/cpu_levels.h"

namespace korvat {
namespace {

struct kernel {
  const char* name;
  maths::cpu_level (*version)(maths::cpu_level level);
};

constexpr kernel KERNELS[] = {
    {"wave step", wave_sweep_version},
    {"slot tally", dslot_tally_version},
    {"drive terms", drive_terms_version},
};

// The pick needs no processor support, so every level is asked, also one
// this processor cannot run.
TEST(EachLevel, EveryLevelRunsTheVersionBuiltForItOfEveryKernel) {
  for (const kernel& k : KERNELS)
    for (const maths::cpu_level level : test::ALL_LEVELS)
      EXPECT_EQ(maths::cpu_level_name(k.version(level)), std::string(maths::cpu_level_name(level)))
          << k.name;
}

}  // namespace
}  // namespace korvat
