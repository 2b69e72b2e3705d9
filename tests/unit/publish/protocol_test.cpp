// What the daemon publishes and where, as its readers take it: the fixed
// paths byte for byte (each made from its directory and name at compile
// time), and the lock-state and base names the daemon prints being the
// ones the published vocabulary gives readers.
#include "publish/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "readout/lock_tables.h"

namespace korvat {
namespace {

TEST(Protocol, FixedPathsAreByteExact) {
  const struct {
    const char* name;
    const char* path;
    const char* text;
  } cases[] = {
      {"state directory", STATE_DIR_PATH, "/run/lattice"},
      {"state file", STATE_FILE_PATH, "/run/lattice/state"},
      {"cycle marker", CYCLE_MARKER_PATH, "/run/lattice/cycle"},
      {"bit word", BIT_WORD_PATH, "/sys/phi/d_bits_in"},
      {"default slots directory", DEFAULT_SLOTS_DIR, "/lattice/slots"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.path, c.text) << c.name;
  EXPECT_EQ(std::string(STATE_DIR_PATH) + "/" + STATE_FILE_NAME, STATE_FILE_PATH);
  EXPECT_EQ(std::string(STATE_DIR_PATH) + "/" + CYCLE_MARKER_NAME, CYCLE_MARKER_PATH);
}

TEST(Protocol, DaemonsLockAndBaseNamesAreThePublishedOnes) {
  for (std::int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lock_state_name(i), LOCK_STATE_NAMES[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(base_letter(i), BASE_LETTERS[static_cast<std::size_t>(i)]) << i;
  }
}

}  // namespace
}  // namespace korvat
