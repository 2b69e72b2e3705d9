// The cycle marker as the daemon writes it and the readers' library reads
// it back: both phases, targets never published ("none") and published at
// a tick, and markers a reader must refuse rather than trust.
#include "publish/cycle_marker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

#include "libread/marker_text.h"

namespace korvat {
namespace {

// The library's parse, with its verdict, phase and reason.
bool parse(const std::string& text, korvat_marker& v, bool& published, std::string& error) {
  // Holds the reason only until this helper returns, so it is copied into error before the buffer
  // goes out of scope.
  char why_text[256];
  read::message why(why_text, sizeof why_text);
  const bool ok = read::parse_marker(text, v, published, why);
  error = why_text;
  return ok;
}

// The length returned by format_cycle_marker sets the string's size, so a comparison covers
// exactly the bytes reported as written.
std::string format(const cycle_marker& m) {
  char buf[CYCLE_MARKER_MAX];
  return std::string(buf, format_cycle_marker(m, buf, sizeof buf));
}

TEST(CycleMarker, ReadsBackWhatTheDaemonWrites) {
  cycle_marker m;
  m.run = 1765900000123456789ull;
  m.pid = 4242;
  m.cycle = 17;
  // The largest 32-bit tick shows that the value stays unsigned and fills all eight hex digits.
  m.tick = 0xFFFFFFFFu;
  m.slots = {true, 0xFFFFFFFEu, 30};  // failing since the cycle before
  m.state = {true, 0xFFFFFFFFu, 0};
  // A target whose first member is false prints as none. The last members, 30 and 2 here, appear
  // nowhere in the marker text.
  m.bits = {false, 0, 2};
  for (const bool published : {false, true}) {
    m.published = published;
    const std::string text = format(m);
    EXPECT_EQ(text, std::string("RUN=1765900000123456789\nCYCLE=17\nPHASE=") +
                        (published ? "published" : "publishing") +
                        "\nTICK=0xFFFFFFFF\nSLOTS_TICK=0xFFFFFFFE\nSTATE_TICK=0xFFFFFFFF\n"
                        "BITS_TICK=none\nPID=4242\n");
    korvat_marker v{};
    // Starts as the opposite of the expected phase, so a parse that succeeded without setting it
    // would fail the check below.
    bool read_published = !published;
    std::string error;
    ASSERT_TRUE(parse(text, v, read_published, error)) << error;
    EXPECT_EQ(read_published, published);
    EXPECT_EQ(v.run, 1765900000123456789ull);
    EXPECT_EQ(v.cycle, 17u);
    EXPECT_EQ(v.pid, 4242);
    EXPECT_EQ(v.tick, 0xFFFFFFFFu);
    EXPECT_TRUE(v.has_slots_tick && v.has_state_tick);
    EXPECT_EQ(v.slots_tick, 0xFFFFFFFEu);
    EXPECT_EQ(v.state_tick, 0xFFFFFFFFu);
    EXPECT_FALSE(v.has_bits_tick);
  }
  // Only the slots target is reset, so SLOTS_TICK turns to none while the state target keeps its
  // tick.
  m.slots = {};
  korvat_marker v{};
  bool published = false;
  std::string error;
  ASSERT_TRUE(parse(format(m), v, published, error)) << error;
  EXPECT_FALSE(v.has_slots_tick);
}

TEST(CycleMarker, ReaderRefusesWhatTheDaemonNeverWrites) {
  // The valid text that the bad cases are cut from. It has no PID line, and the last check of this
  // test shows that the reader accepts it so.
  const std::string good =
      "RUN=5\nCYCLE=1\nPHASE=published\nTICK=0x00000001\nSLOTS_TICK=0x00000001\n"
      "STATE_TICK=0x00000001\nBITS_TICK=none\n";
  // RUN=5 and its newline take six characters, so good.substr(6) begins at CYCLE and only the
  // first line is replaced. CutShort drops nothing but the final newline.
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
         // The first match is the TICK line itself, because SLOTS_TICK and STATE_TICK come later.
         // The new text is also 15 characters long, so only the letter case is wrong.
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
    korvat_marker v{};
    bool published = false;
    std::string error;
    EXPECT_FALSE(parse(c.text, v, published, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Without this control, a parser that refused everything would pass the loop above.
  korvat_marker v{};
  bool published = false;
  std::string error;
  EXPECT_TRUE(parse(good, v, published, error)) << error;
}

TEST(CycleMarker, LivesBesideTheStateFile) {
  // Where a reader looks for it, as its message for a missing one names.
  for (const auto& [state, marker] :
       {std::pair{"/nonexistent-korvat/lattice/state", "/nonexistent-korvat/lattice/cycle"},
        std::pair{"nonexistent-korvat-state", "./cycle"}}) {
    korvat_reader* r = nullptr;
    // Opening succeeds although neither path exists; the missing marker is reported by the read.
    ASSERT_EQ(korvat_open(&r, state, "/nonexistent-korvat/slots"), KORVAT_OK);
    korvat_cycle c;
    const int e = korvat_read(r, &c);
    // Copied while the reader is open, so the checks after korvat_close do not depend on its
    // storage.
    const std::string message = korvat_message(r);
    korvat_close(r);
    // A bare state name puts the marker in the working directory. If a file named cycle happens to
    // exist there, the missing-marker case cannot be tested and this pair is passed over, with the
    // reader already closed.
    if (std::string(marker) == "./cycle" && ::access("cycle", F_OK) == 0) continue;
    EXPECT_EQ(e, KORVAT_NOT_PUBLISHED) << state;
    EXPECT_EQ(message.rfind(std::string(marker) + ": No such file or directory", 0), 0u) << message;
  }
  EXPECT_EQ(std::string(CYCLE_MARKER_PATH), "/run/lattice/cycle");
  // The library's path constants must equal the daemon's, or readers would look in the wrong place
  // by default.
  EXPECT_EQ(std::string(KORVAT_STATE_PATH), STATE_FILE_PATH);
  EXPECT_EQ(std::string(KORVAT_SLOTS_DIR), DEFAULT_SLOTS_DIR);
}

}  // namespace
}  // namespace korvat
