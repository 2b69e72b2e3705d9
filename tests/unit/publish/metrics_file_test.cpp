// The metrics file: a known cycle gives the exact exposition text; every
// family has its HELP and TYPE lines before its samples and counters end in
// _total; the current lock state and base are the only ones at 1; values
// that are not numbers are spelled as Prometheus reads them; the POSIX
// format whatever the locale; and the file is published whole.
#include "publish/metrics_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "support/comma_locale.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// Each entry indexes the letters ACGT, so strand 0 with value 3 is T. Static storage keeps the
// array alive longer than any snapshot built from it.
const std::int32_t BASES[4] = {3, 0, 1, 2};  // T A C G

// The members are filled by position, so a new or moved member of metrics_snapshot must be matched
// here. The four publication failure counts 0, 3, 42 and 5 differ from one another, so exchanged
// targets would show. The seven checkpoint failure counts follow the order create, write, sync,
// verify, rename, sync_dir, refused.
metrics_snapshot known_cycle() {
  return {42,
          8400,
          1.5,
          0.03125,
          0.25,
          0,
          3,
          42,
          5,
          0xFFFFFFFFu,
          0.09110862,
          -1.25,
          1,
          0x88u,
          BASES,
          "0.1.0",
          "libm",
          "x86-64-v3",
          12000,
          1765900000.25,
          {true, 7, {0, 2, 0, 0, 0, 1, 4}, 1765900123.5}};
}

std::string format(const metrics_snapshot& m) {
  char buf[METRICS_FILE_MAX];
  return std::string(buf, format_metrics(m, buf, sizeof buf));
}

// Samples by name and labels, e.g. "korvat_lock_state{state=\"LOCK\"}".
std::map<std::string, std::string> samples(const std::string& text) {
  // Keyed by the whole series, labels included, so samples of one family stay apart. A series
  // printed twice would keep its later value.
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, so a space inside a label value would not split the key.
    const std::size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST(MetricsFile, KnownCycleGivesTheseSamples) {
  const auto s = samples(format(known_cycle()));
  // Values are compared as text, which pins the spelling too: tick 0xFFFFFFFF must read 4294967295
  // and word 0x88 must read 136, both in decimal. Lock state 1 makes SUSTAIN the one state at 1.
  const std::map<std::string, std::string> want = {
      {"korvat_cycles_total", "42"},
      {"korvat_wave_steps_total", "8400"},
      {"korvat_last_cycle_seconds{phase=\"wave_steps\"}", "1.5"},
      {"korvat_last_cycle_seconds{phase=\"readout\"}", "0.03125"},
      {"korvat_last_cycle_seconds{phase=\"publication\"}", "0.25"},
      {"korvat_publication_failures_total{target=\"slots\"}", "0"},
      {"korvat_publication_failures_total{target=\"state\"}", "3"},
      {"korvat_publication_failures_total{target=\"bits\"}", "42"},
      {"korvat_publication_failures_total{target=\"marker\"}", "5"},
      {"korvat_tick", "4294967295"},
      {"korvat_kuramoto_r", "0.09110862"},
      {"korvat_kuramoto_psi_radians", "-1.25"},
      {"korvat_lock_state{state=\"PLUCK\"}", "0"},
      {"korvat_lock_state{state=\"SUSTAIN\"}", "1"},
      {"korvat_lock_state{state=\"FINETUNE\"}", "0"},
      {"korvat_lock_state{state=\"LOCK\"}", "0"},
      {"korvat_dbits_word", "136"},
      {"korvat_build_info{version=\"0.1.0\",maths=\"libm\",cpu_level=\"x86-64-v3\"}", "1"},
      {"korvat_lattice_steps", "12000"},
      {"korvat_start_time_seconds", "1765900000.25"},
      {"korvat_checkpoint_saves_total", "7"},
      {"korvat_checkpoint_save_failures_total{reason=\"create\"}", "0"},
      {"korvat_checkpoint_save_failures_total{reason=\"write\"}", "2"},
      {"korvat_checkpoint_save_failures_total{reason=\"sync\"}", "0"},
      {"korvat_checkpoint_save_failures_total{reason=\"verify\"}", "0"},
      {"korvat_checkpoint_save_failures_total{reason=\"rename\"}", "0"},
      {"korvat_checkpoint_save_failures_total{reason=\"sync_dir\"}", "1"},
      {"korvat_checkpoint_save_failures_total{reason=\"refused\"}", "4"},
      {"korvat_checkpoint_last_save_timestamp_seconds", "1765900123.5"},
  };
  // The placeholder makes an absent series fail with its name, where at() alone would throw and
  // end the test at the first gap.
  for (const auto& [series, value] : want)
    EXPECT_EQ(s.count(series) ? s.at(series) : "<none>", value) << series;
  // Each strand has four series, one per letter. Strand 1 holds 0, so its A series reads 1 and its
  // C, G and T series read 0.
  for (int strand = 0; strand < 4; ++strand)
    for (int b = 0; b < 4; ++b) {
      const std::string series =
          "korvat_base{strand=\"" + std::to_string(strand) + "\",base=\"" + "ACGT"[b] + "\"}";
      EXPECT_EQ(s.count(series) ? s.at(series) : "<none>", b == BASES[strand] ? "1" : "0")
          << series;
    }
  // The 16 are four strands times four bases. As the wanted series were looked up one by one
  // above, a larger map means that an unexpected one was printed.
  EXPECT_EQ(s.size(), want.size() + 16) << "no other series";
}

TEST(MetricsFile, EveryFamilyIsAnnouncedBeforeItsSamples) {
  std::istringstream in(format(known_cycle()));
  std::string help, type, kind;
  int families = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The prefix is seven characters long, so the family name runs from index 7 to the next
      // space.
      help = line.substr(7, line.find(' ', 7) - 7);
      ++families;
    } else if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      t >> type >> kind;
      // Comparing with the latest HELP name requires both lines to speak of the same family, HELP
      // first.
      EXPECT_EQ(type, help) << line;
      EXPECT_TRUE(kind == "counter" || kind == "gauge") << line;
      // The length test comes first because size() - 6 would wrap round for a shorter name and
      // make substr throw. The equality works both ways: a gauge ending in _total fails just as a
      // counter without it does.
      EXPECT_EQ(kind == "counter", type.size() > 6 && type.substr(type.size() - 6) == "_total")
          << type;
    } else {
      // A name ends at the opening brace when there are labels and at the space when there are
      // none.
      const std::string name = line.substr(0, line.find_first_of("{ "));
      // The name must match the latest TYPE line, so samples of two families cannot be
      // interleaved.
      EXPECT_EQ(name, type) << "sample outside its family: " << line;
      EXPECT_EQ(name.rfind("korvat_", 0), 0u) << line;
    }
  }
  // Thirteen families describe the daemon and three the checkpoint, which known_cycle includes.
  EXPECT_EQ(families, 16);
}

// The checkpoint's series are there only with a checkpoint, and its last
// save's time only once a save has put one in place.
TEST(MetricsFile, CheckpointSeriesFollowTheCheckpoint) {
  // NotYetSaved has three failed creations and no save, so its counters appear without a
  // timestamp. Saved has no failures, yet its failure series must still be printed, at zero.
  const struct {
    const char* name;
    checkpoint_figures c;
    bool counters, timestamp;
  } cases[] = {
      {"NoCheckpoint", {}, false, false},
      {"NotYetSaved", {true, 0, {3, 0, 0, 0, 0, 0}, 0.0}, true, false},
      {"Saved", {true, 1, {}, 1.7e9}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    metrics_snapshot m = known_cycle();
    m.checkpoint = c.c;
    const auto s = samples(format(m));
    EXPECT_EQ(s.count("korvat_checkpoint_saves_total"), c.counters ? 1u : 0u);
    EXPECT_EQ(s.count("korvat_checkpoint_save_failures_total{reason=\"create\"}"),
              c.counters ? 1u : 0u);
    EXPECT_EQ(s.count("korvat_checkpoint_last_save_timestamp_seconds"), c.timestamp ? 1u : 0u);
  }
}

TEST(MetricsFile, NonNumbersAndAnyLocaleAreSpelledForPrometheus) {
  metrics_snapshot m = known_cycle();
  // Both signs of NaN are tried because printf may spell the negative one with a minus sign, while
  // the file must say NaN for either. Of the finite values, 0.5 is the one that would show a
  // decimal comma.
  const struct {
    double R;
    const char* text;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), "NaN"},
               {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"},
               {0.5, "0.5"},
               {1e-300, "1e-300"}};
  const auto comma = test::comma_locale();
  for (const bool in_comma_locale : {false, true}) {
    // Without an installed comma locale, the first pass still checks the spellings.
    if (in_comma_locale && !comma) continue;
    // Declared inside the loop so that the locale scope ends with the pass, even if a check fails.
    std::optional<test::scoped_locale> scope;
    if (in_comma_locale) scope.emplace(*comma);
    for (const auto& c : cases) {
      m.kur_R = c.R;
      // Indexing a missing series gives an empty string, which matches none of the expected texts.
      EXPECT_EQ(samples(format(m))["korvat_kuramoto_r"], c.text) << c.text;
    }
  }
  m.lock_state = 7;  // any value past the last names LOCK, as the state file does
  EXPECT_EQ(samples(format(m))["korvat_lock_state{state=\"LOCK\"}"], "1");
}

TEST(MetricsFile, IsPublishedWholeOrReportedAsFailed) {
  test::temp_dir d;
  const std::string path = d.file("korvat.prom");
  EXPECT_TRUE(write_metrics_file(known_cycle(), path.c_str()));
  // The file must hold the formatter's text byte for byte, so a partial write would show here.
  EXPECT_EQ(test::read_file(path), format(known_cycle()));
  // The parent directory does not exist, and the writer must report that and not create it
  // silently.
  EXPECT_FALSE(write_metrics_file(known_cycle(), d.file("absent/korvat.prom").c_str()));
}

}  // namespace
}  // namespace korvat
