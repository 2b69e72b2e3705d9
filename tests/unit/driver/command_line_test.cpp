// The command-line scan: options take the next argument whatever it is,
// '-' words are never positional, numbers read as strtol/strtoul/strtod read
// them, --help/-h/--version are noted only where they stand as words of their
// own, and nothing is ever printed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_line.h"

namespace korvat {
namespace {

// Expected value for the row that passes nan. It cannot be compared with ==, so the test looks for
// it with isnan before it compares bits.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One argument list with the configuration it must produce. Everything after args has a default,
// so a row names only what its arguments change, and the test still checks that the other fields
// kept their defaults. The rows use designated initialisers, which must follow declaration order:
// a new field has to be declared where the rows can name it in sequence.
struct scan_case {
  // Doubles as the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores only.
  const char* name;
  std::vector<std::string> args;  // after the program name
  // The defaults from here on are written out as literals, not read from a fresh run_config, so
  // changing a default in the driver fails the rows that do not set that field. Change both
  // together.
  std::string slots_dir = "/lattice/slots";
  // Step counts are read as a long and then cut to 32 bits: 4294967297 is 2^32 + 1, so the row
  // that passes it expects 1.
  std::int32_t settle_steps = 400;
  std::int32_t update_steps = 200;
  double omega0 = 0.0;
  // The first positional word, read as hexadecimal without needing a prefix: "abc" gives 0xABC and
  // "5" gives 5.
  std::uint32_t genome_fp = 0x88888888u;
  // The second positional word, hexadecimal as well, so "b" gives 0xB. Values wider than 32 bits
  // keep their low half: 123456789ABC becomes 0x56789ABC.
  std::uint32_t tick = 0;
  std::string checkpoint_path = "";
  std::int32_t checkpoint_every = 100;
  std::int32_t cycles = 0;
  std::string metrics_path = "";
  // Noting help or version does not end the scan, so rows that set these flags also expect the
  // options and words around them to take effect.
  bool help = false;
  bool version = false;
};

// Many rows turn on which words an option swallows. In "--slots --settle 5" the first option takes
// "--settle" as its directory, so 5 is left over as the first positional word and becomes the
// genome, while settle_steps stays at 400. In the saturation row the low 32 bits of LONG_MAX are
// all ones, which reads as -1, and those of a 64-bit LONG_MIN are all zero, which reads as 0.
const scan_case kCases[] = {
    {.name = "NoArgumentsGiveTheDefaults", .args = {}},
    {.name = "OptionAsLastArgumentIsIgnored", .args = {"--settle"}},
    {.name = "LastOptionWithoutValueKeepsEarlierValue",
     .args = {"--slots", "/x", "--slots"},
     .slots_dir = "/x"},
    {.name = "OptionValueMayBeAnOptionName",
     .args = {"--slots", "--settle", "5"},
     .slots_dir = "--settle",
     .genome_fp = 5},
    {.name = "OptionValueMayBeNegative", .args = {"--omega", "-0.5"}, .omega0 = -0.5},
    {.name = "DashWordsAreIgnoredAnywhere",
     .args = {"-v", "1f", "-", "--slots=/x", "-1f", "2", "--verbose"},
     .genome_fp = 0x1F,
     .tick = 2},
    {.name = "OptionsAndWordsMix",
     .args = {"a", "--update", "9", "b", "--settle", "3"},
     .settle_steps = 3,
     .update_steps = 9,
     .genome_fp = 0xA,
     .tick = 0xB},
    {.name = "HexWordsAcceptPrefixAndLeadingSpace",
     .args = {"0x1F", " 0Xff"},
     .genome_fp = 0x1F,
     .tick = 0xFF},
    {.name = "WordWithoutHexDigitReadsZero", .args = {"zz", "0xg"}, .genome_fp = 0, .tick = 0},
    {.name = "EmptyArgumentIsAPositionalZero", .args = {"", "7"}, .genome_fp = 0, .tick = 7},
    {.name = "ThirdWordIsDropped", .args = {"abc", "5", "7"}, .genome_fp = 0xABC, .tick = 5},
    {.name = "StepCountsMayBeNegativeOrZero",
     .args = {"--settle", "-5", "--update", "0"},
     .settle_steps = -5,
     .update_steps = 0},
    {.name = "StepCountKeepsLow32Bits", .args = {"--settle", "4294967297"}, .settle_steps = 1},
    {.name = "StepCountReadsUpToFirstNonDigit",
     .args = {"--settle", " 12", "--update", "10abc"},
     .settle_steps = 12,
     .update_steps = 10},
    {.name = "StepCountWithoutDigitsIsZero",
     .args = {"--settle", "abc", "--update", ""},
     .settle_steps = 0,
     .update_steps = 0},
    {.name = "RepeatedOptionTakesLastValue",
     .args = {"--settle", "3", "--settle", "7"},
     .settle_steps = 7},
    // Saturation first (to LONG_MAX/LONG_MIN), then the low 32 bits.
    {.name = "HugeStepCountsSaturateBeforeCutting",
     .args = {"--settle", "99999999999999999999", "--update", "-99999999999999999999"},
     .settle_steps = -1,
     .update_steps = 0},
    // 2^84 saturates to ULONG_MAX rather than wrapping to 0.
    {.name = "HugeHexWordSaturates",
     .args = {"1000000000000000000000", "123456789ABC"},
     .genome_fp = 0xFFFFFFFFu,
     .tick = 0x56789ABCu},
    {.name = "OmegaReadsNaN", .args = {"--omega", "nan"}, .omega0 = NaN},
    {.name = "OmegaReadsInfinity", .args = {"--omega", "-inf"}, .omega0 = -Inf},
    {.name = "OmegaReadsHexFloat", .args = {"--omega", "0x1p3"}, .omega0 = 8.0},
    {.name = "OmegaKeepsNegativeZero", .args = {"--omega", "-0"}, .omega0 = -0.0},
    {.name = "OmegaNotANumberIsZero", .args = {"--omega", "fast"}, .omega0 = 0.0},
    {.name = "CheckpointOptionsTakeTheirValues",
     .args = {"--checkpoint", "/var/lib/k.ckpt", "--checkpoint-every", "7", "--cycles", "12"},
     .checkpoint_path = "/var/lib/k.ckpt",
     .checkpoint_every = 7,
     .cycles = 12},
    {.name = "CheckpointPathMayLookLikeAnOption",
     .args = {"--checkpoint", "--cycles", "5"},
     .genome_fp = 5,
     .checkpoint_path = "--cycles"},
    {.name = "CheckpointCountsReadAsStepCounts",
     .args = {"--checkpoint-every", "0", "--cycles", "4294967299x"},
     .checkpoint_every = 0,
     .cycles = 3},
    {.name = "CheckpointOptionsAsLastArgumentAreIgnored",
     .args = {"--checkpoint-every", "-2", "--cycles"},
     .checkpoint_every = -2},
    {.name = "NearMissCheckpointNamesAreIgnored",
     .args = {"--checkpoint=/x", "--checkpoint-Every", "9", "--cycle", "3"},
     .genome_fp = 9,
     .tick = 3},
    // A request for the usage or the version is noted wherever an unknown
    // option would be ignored, and the rest of the scan goes on as before.
    {.name = "HelpAlone", .args = {"--help"}, .help = true},
    {.name = "ShortHelpAlone", .args = {"-h"}, .help = true},
    {.name = "VersionAlone", .args = {"--version"}, .version = true},
    {.name = "HelpFirst",
     .args = {"--help", "--settle", "3", "1f"},
     .settle_steps = 3,
     .genome_fp = 0x1F,
     .help = true},
    {.name = "ShortHelpLast",
     .args = {"--settle", "3", "1f", "-h"},
     .settle_steps = 3,
     .genome_fp = 0x1F,
     .help = true},
    {.name = "VersionFirst",
     .args = {"--version", "--metrics", "/m.prom", "1f"},
     .genome_fp = 0x1F,
     .metrics_path = "/m.prom",
     .version = true},
    {.name = "VersionLast",
     .args = {"1f", "2", "--cycles", "4", "--version"},
     .genome_fp = 0x1F,
     .tick = 2,
     .cycles = 4,
     .version = true},
    {.name = "HelpBetweenOptionsAndWords",
     .args = {"--slots", "/x", "1f", "--help", "2", "--update", "9"},
     .slots_dir = "/x",
     .update_steps = 9,
     .genome_fp = 0x1F,
     .tick = 2,
     .help = true},
    {.name = "HelpAndVersionAreBothNoted",
     .args = {"--version", "--omega", "0.5", "-h"},
     .omega0 = 0.5,
     .help = true,
     .version = true},
    {.name = "HelpBeforeAnOptionWithoutValue", .args = {"--help", "--settle"}, .help = true},
    {.name = "HelpAfterAnOptionsValue", .args = {"--cycles", "--help", "--help"}, .help = true},
    // Only the exact words count, and not as an option's value.
    {.name = "NearMissHelpAndVersionWordsAreIgnored",
     .args = {"-v", "--HELP", "--help=1", "--versions", "-help", "-H", "1f", "--Version"},
     .genome_fp = 0x1F},
    {.name = "HelpAsSlotsDirectory", .args = {"--slots", "--help"}, .slots_dir = "--help"},
    {.name = "HelpAsCheckpointPath",
     .args = {"--checkpoint", "--help", "1f"},
     .genome_fp = 0x1F,
     .checkpoint_path = "--help"},
    {.name = "VersionAsMetricsPath",
     .args = {"--metrics", "--version", "--settle", "5"},
     .settle_steps = 5,
     .metrics_path = "--version"},
    {.name = "HelpAsStepCountReadsZero",
     .args = {"--settle", "--help", "--update", "-h"},
     .settle_steps = 0,
     .update_steps = 0},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class CommandLineScan : public testing::TestWithParam<scan_case> {};

// Runs one row: builds an argv like the one main receives, parses it with both output streams
// captured, then compares every field of the row with the result.
TEST_P(CommandLineScan, FillsTheRunConfigurationSilently) {
  const scan_case& c = GetParam();
  // The vector holds pointers into the strings of the parameter, which outlives the test body, so
  // nothing is copied and nothing needs freeing.
  std::vector<const char*> argv = {"korvat"};
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  // A real argv ends in a null pointer that argc does not count. It is added last because a
  // push_back may move the array that data() points to.
  argv.push_back(nullptr);

  // Capturing starts just before the parse and ends before the first expectation. An expectation
  // that failed in between would have its message swallowed by the capture.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The size less one leaves out the null terminator: for "--settle 3" the vector holds four
  // pointers and argc is 3.
  const run_config cfg = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  // Rows with ignored options, missing values or unreadable numbers come through here too, so none
  // of those may produce a warning.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(cfg.slots_dir, c.slots_dir);
  EXPECT_EQ(cfg.settle_steps, c.settle_steps);
  EXPECT_EQ(cfg.update_steps, c.update_steps);
  // NaN is unequal to itself and needs its own branch. Other values are compared by bit pattern,
  // because 0.0 == -0.0 holds and a plain comparison would not notice a lost sign in the row that
  // passes "-0".
  if (std::isnan(c.omega0))
    EXPECT_TRUE(std::isnan(cfg.OMEGA0)) << cfg.OMEGA0;
  else
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cfg.OMEGA0), std::bit_cast<std::uint64_t>(c.omega0))
        << cfg.OMEGA0 << " vs " << c.omega0;
  EXPECT_EQ(cfg.genome_fp, c.genome_fp);
  EXPECT_EQ(cfg.tick, c.tick);
  EXPECT_EQ(cfg.checkpoint_path, c.checkpoint_path);
  EXPECT_EQ(cfg.checkpoint_every, c.checkpoint_every);
  EXPECT_EQ(cfg.cycles, c.cycles);
  EXPECT_EQ(cfg.metrics_path, c.metrics_path);
  // Checked in every row, so a near miss such as "--help=1", or "--help" taken as the slots
  // directory, must leave the flag false.
  EXPECT_EQ(cfg.help, c.help);
  EXPECT_EQ(cfg.version, c.version);
}

// The generator at the end replaces the default numeric suffix with the row's name, so a single
// case can be picked with a filter ending in, for example, /HelpAlone.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineScan, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<scan_case>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace korvat
