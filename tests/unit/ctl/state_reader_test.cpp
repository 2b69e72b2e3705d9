// The client's reader of the state file: it reads back, value for value,
// what the daemon's writer produced, and rejects with a message naming the
// line every file the writer never produces: cut short anywhere, lines out
// of order, foreign keys, values in the wrong form, values that are not
// numbers, an active-mode count that disagrees with the D-bits word.
#include "ctl/state_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ctl/ctl_options.h"
#include "ctl/published_files.h"
#include "ctl/published_number.h"
#include "driver/command_line.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"
#include "support/worked_vector.h"

namespace korvat::ctl {
namespace {

// The daemon's own text for the worked cycle, with the given tick, lock
// state and D-bits source vector.
std::string daemon_text(std::uint32_t tick, std::int32_t lock, const test::slots& amps,
                        std::uint32_t d_bits) {
  kuramoto_state kur;
  update_kuramoto(kur, amps, tick, 0.5f);
  // Set after the update, so the lock state in the text is the caller's whatever the update left
  // there.
  kur.lock_state = lock;
  // The snapshot only points at the amplitudes and the Kuramoto state, so both must outlive the
  // format call. The fixed 600 and 0x88888888 are what the read-back test expects as step and
  // genome_fp.
  const state_snapshot snap{600, 0x88888888u, tick, d_bits, &amps, &kur, 0.5f, 1.25f, 0.0};
  char buf[STATE_FILE_MAX];
  // The returned length, not a terminator in the buffer, decides where the text ends.
  return std::string(buf, format_state_file(snap, buf, sizeof buf));
}

// The base text of most tests here. 0x88 has bits 3 and 7 set, so its active-mode count is 2.
std::string worked_text() { return daemon_text(0, 1, test::worked_vector(), 0x88u); }

// The text with the value of one key replaced.
std::string with_value(std::string text, std::string_view key, const std::string& value) {
  // The newline before and the '=' after make the match a whole key, not the tail or the beginning
  // of a longer one.
  const std::size_t at = text.find("\n" + std::string(key) + "=");
  // The first line has no newline before it, so a failed search is taken to mean the first key:
  // for LATTICE_VERSION, 15 characters, the value starts at 16. On other lines the 2 skips the
  // newline and the '='. A key that is not in the text would be treated as the first one too, so
  // callers must pass one that is.
  const std::size_t start = at == std::string::npos ? key.size() + 1 : at + key.size() + 2;
  // The line's own newline stays, so an empty value still leaves a complete "KEY=" line.
  const std::size_t end = text.find('\n', start);
  return text.replace(start, end - start, value);
}

// The text with one key renamed.
std::string rekeyed(std::string text, std::string_view key, std::string_view other) {
  // For the first line the search gives npos, and npos + 1 wraps to 0, which is where that key
  // begins.
  const std::size_t at = text.find("\n" + std::string(key) + "=") + 1;
  return text.replace(at, key.size(), other);
}

// Round trip from the daemon's formatter through parse_state. The cases take the tick to both ends
// of its 32 bits and use each lock state from 0 to 3.
TEST(StateReader, ReadsBackEveryValueTheDaemonWrote) {
  struct {
    std::uint32_t tick;
    std::int32_t lock;
  } cases[] = {{0, 0}, {1, 1}, {0xFFFFFFFFu, 2}, {0x1234ABCDu, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    const std::string text = daemon_text(c.tick, c.lock, test::worked_vector(), 0x88u);
    lattice_state s;
    std::string error;
    ASSERT_TRUE(parse_state(text, s, error)) << error;
    EXPECT_EQ(s.tick, c.tick);
    EXPECT_EQ(s.lock_state, c.lock);
    EXPECT_EQ(s.step, 600u);
    EXPECT_EQ(s.genome_fp, 0x88888888u);
    EXPECT_EQ(s.d_bits, 0x88u);
    EXPECT_EQ(s.active_modes, 2);
    // Every line's value text is the daemon's, in order.
    std::string rebuilt;
    // Rebuilding the file from the key table and the kept value texts also covers the rows that
    // have no typed check above.
    for (std::size_t i = 0; i < STATE_LINES; ++i)
      rebuilt += std::string(STATE_ROWS[i].key) + "=" + s.text[i] + "\n";
    EXPECT_EQ(rebuilt, text);
  }
  lattice_state s;
  std::string error;
  ASSERT_TRUE(parse_state(worked_text(), s, error));
  // Exact equality is meant: the literals are the decimals as printed in the file, not the floats
  // they were rounded from.
  EXPECT_EQ(s.value(state_key::KURAMOTO_R), 0.09110862);
  EXPECT_EQ(s.value(state_key::Z_TICK), -0.12190889);
  EXPECT_EQ(s.value(state_key::STRAND_A_L0, 7), 0.25);
  EXPECT_EQ(s.bases, (std::array<int, 4>{3, 0, 1, 2}));  // T A C G
}

TEST(StateReader, EveryCutShortFileIsRefused) {
  const std::string text = worked_text();
  // The longest cut, size - 1, lacks only the final newline, so even a last line with its whole
  // value is refused without it.
  for (std::size_t len = 0; len < text.size(); ++len) {
    lattice_state s;
    std::string error;
    EXPECT_FALSE(parse_state(std::string_view(text).substr(0, len), s, error)) << len;
    // Only the presence of a message is checked, since its wording depends on where the cut falls.
    EXPECT_FALSE(error.empty());
  }
}

// Each row damages the text in one way. The undamaged text is accepted in the read-back test, so a
// refusal here comes from that damage.
TEST(StateReader, MalformedFilesAreRefusedWithTheLineNamed) {
  const std::string ok = worked_text();
  const auto swap_lines = [](std::string t) {  // lines 8 and 9 trade places
    const std::size_t a = t.find("LATTICE_TICK="), b = t.find("LATTICE_D_BITS=");
    const std::size_t end = t.find('\n', b) + 1;
    // Joins the part before, the second line, the first line and the rest. This needs a < b, since
    // b - a is unsigned.
    return t.substr(0, a) + t.substr(b, end - b) + t.substr(a, b - a) + t.substr(end);
  };
  // The message is a part of the expected error; a bare "(KEY)" pins the line blamed but not the
  // wording. 18446744073709551616 is 2^64, one more than 64 bits hold. The NUL row gives its
  // length of 3, as the string would otherwise end after "K". The last row appends a full
  // STATE_FILE_LIMIT of bytes, so it exceeds the limit however long the valid text is.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "empty"},
      {"one more line", ok + "EXTRA=1\n", "more than 39 lines"},
      {"lines out of order", swap_lines(ok),
       "line 8: expected key LATTICE_TICK, found 'LATTICE_D_BITS'"},
      {"a foreign key", "SOMETHING=1\n" + ok.substr(ok.find('\n') + 1),
       "line 1: expected key LATTICE_VERSION"},
      {"a key the expected one only begins", rekeyed(ok, "LATTICE_TICK", "LATTICE_TICKS"),
       "line 8: expected key LATTICE_TICK, found 'LATTICE_TICKS'"},
      {"no key=value", "LATTICE_VERSION\n" + ok.substr(ok.find('\n') + 1), "no key=value pair"},
      {"NaN", with_value(ok, "KURAMOTO_R", "nan"), "line 24 (KURAMOTO_R): value is not a number"},
      {"negative NaN", with_value(ok, "KURAMOTO_PSI", "-nan"),
       "(KURAMOTO_PSI): value is not a number"},
      {"infinity", with_value(ok, "STRAND_C_L2", "inf"), "(STRAND_C_L2): value is not a number"},
      {"decimal comma", with_value(ok, "OMEGA_TICK", "0,87809111"),
       "(OMEGA_TICK): '0,87809111' is not"},
      {"exponent", with_value(ok, "T_SPIN_MAX", "5e-01"), "(T_SPIN_MAX)"},
      {"leading zero", with_value(ok, "T_FWD_MAX", "01.250000"), "(T_FWD_MAX)"},
      {"no digits after the point", with_value(ok, "LOCK_K", "3."), "(LOCK_K)"},
      {"lower-case hex", with_value(ok, "LATTICE_D_BITS", "0x0000008a"), "(LATTICE_D_BITS)"},
      {"short word", with_value(ok, "LATTICE_TICK", "0x0"), "(LATTICE_TICK)"},
      {"signed count", with_value(ok, "LATTICE_STEPS", "-600"), "(LATTICE_STEPS)"},
      {"count too large", with_value(ok, "LATTICE_STEPS", "18446744073709551616"),
       "(LATTICE_STEPS)"},
      {"unknown lock state", with_value(ok, "LOCK_STATE", "HOLD"),
       "(LOCK_STATE): 'HOLD' is not PLUCK"},
      {"unknown base", with_value(ok, "KURAMOTO_BASE_C", "U"), "(KURAMOTO_BASE_C)"},
      {"unknown glyph", with_value(ok, "LATTICE_GLYPH_SYM", "5-fold"), "(LATTICE_GLYPH_SYM)"},
      {"bad dimensions", with_value(ok, "LATTICE_DIMS", "64x64+T64"), "(LATTICE_DIMS)"},
      {"empty text", with_value(ok, "LATTICE_SUBSTRATE", ""), "(LATTICE_SUBSTRATE)"},
      {"carriage return", with_value(ok, "LATTICE_VERSION", "Kuramoto-Wave-ZQR\r"), "\\x0D"},
      {"broken UTF-8", with_value(ok, "REPRESENTATION", "cell \xE2\x80 S1"), "(REPRESENTATION)"},
      {"modes disagree with the bits", with_value(ok, "LATTICE_ACTIVE_MODES", "3"),
       "3 active modes, but LATTICE_D_BITS has 2 bits set"},
      {"more modes than slots", with_value(ok, "LATTICE_ACTIVE_MODES", "33"),
       "(LATTICE_ACTIVE_MODES)"},
      {"a NUL byte", with_value(ok, "LATTICE_VERSION", std::string("K\0Z", 3)), "NUL"},
      {"too large", ok + std::string(STATE_FILE_LIMIT, 'x'), "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lattice_state s;
    // Fresh for each row, so a message left by an earlier row cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(parse_state(c.text, s, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Each text goes to all three readers, and no text is accepted by more than one: a real needs a
// point with digits on both sides, a count has no leading zero, a word is 0x and eight digits.
// Only the real reader tells nan and inf apart from malformed text.
TEST(PublishedNumber, AcceptsOnlyThePrintedForms) {
  const struct {
    const char* text;
    number_status real, count, word;
  } cases[] = {
      {"0.25000000", number_status::ok, number_status::malformed, number_status::malformed},
      {"-1.03037683", number_status::ok, number_status::malformed, number_status::malformed},
      {"600", number_status::malformed, number_status::ok, number_status::malformed},
      {"0", number_status::malformed, number_status::ok, number_status::malformed},
      {"00", number_status::malformed, number_status::malformed, number_status::malformed},
      {"012", number_status::malformed, number_status::malformed, number_status::malformed},
      {"0x0000ABCD", number_status::malformed, number_status::malformed, number_status::ok},
      {"nan", number_status::not_a_number, number_status::malformed, number_status::malformed},
      {"-inf", number_status::not_a_number, number_status::malformed, number_status::malformed},
      {" 1.5", number_status::malformed, number_status::malformed, number_status::malformed},
      {"1.5 ", number_status::malformed, number_status::malformed, number_status::malformed},
      {"+1.5", number_status::malformed, number_status::malformed, number_status::malformed},
      {".5", number_status::malformed, number_status::malformed, number_status::malformed},
      {"", number_status::malformed, number_status::malformed, number_status::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Left unset, as only the returned statuses are compared.
    double r;
    std::uint64_t n;
    std::uint32_t w;
    EXPECT_EQ(read_real(c.text, r), c.real);
    EXPECT_EQ(read_count(c.text, n), c.count);
    EXPECT_EQ(read_word(c.text, w), c.word);
  }
  // A real beyond the range of a double was never printed by the daemon.
  double r;
  // The form is right, digits on both sides of a point, so only the size, 1e400 against a largest
  // double of about 1.8e308, makes it malformed.
  EXPECT_EQ(read_real("1" + std::string(400, '0') + ".0", r), number_status::malformed);
}

// Ties the client's defaults to the daemon's, so that changing one side alone fails here instead
// of leaving korvatctl looking in another place.
TEST(ClientDefaults, AreTheDaemonsPaths) {
  EXPECT_EQ(ctl_options{}.state_path, STATE_FILE_PATH);
  EXPECT_EQ(ctl_options{}.slots_dir, run_config{}.slots_dir);
}

}  // namespace
}  // namespace korvat::ctl
