// Measuring for --metrics: without it no clock is read and no file is
// written; with it the cycle's failed publications are counted per target
// and its phase durations kept; the option is scanned like the others.
#include "driver/cycle_metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "driver/command_line.h"
#include "driver/daemon_state.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

TEST(CycleMetrics, OffByDefaultReadsNoClockAndWritesNothing) {
  test::temp_dir d;
  daemon_state s;
  s.config = parse_command_line(1, std::array<const char*, 1>{"korvat"}.data());
  start_metrics(s);
  EXPECT_FALSE(s.metrics.enabled);
  EXPECT_EQ(metrics_clock(s.metrics), 0.0);
  record_publication(s.metrics, 0.0, 0.0, {false, true, true, true});
  EXPECT_EQ(s.metrics.readout_seconds, 0.0);
  publish_metrics(s);
  EXPECT_EQ(test::entries_in(d.path()), 0u);
}

TEST(CycleMetrics, CountsFailuresPerTargetAndKeepsDurations) {
  test::temp_dir d;
  const std::string path = d.file("korvat.prom");
  const char* argv[] = {"korvat", "--metrics", path.c_str()};
  daemon_state s;
  s.config = parse_command_line(3, argv);
  EXPECT_EQ(s.config.metrics_path, path);
  start_metrics(s);
  ASSERT_TRUE(s.metrics.enabled);

  const struct {
    bool slots, state, bits, marker;
  } cycles[] = {{true, true, false, true},
                {false, true, false, true},
                {true, false, false, false},
                {true, true, true, true}};
  for (const auto& c : cycles) {
    const double start = metrics_clock(s.metrics);
    EXPECT_GT(start, 0.0);
    record_publication(s.metrics, start - 0.25, start, {c.slots, c.state, c.bits, c.marker});
    EXPECT_EQ(s.metrics.readout_seconds, 0.25);
    EXPECT_GE(s.metrics.publication_seconds, 0.0);
    EXPECT_LT(s.metrics.publication_seconds, 60.0);
  }
  EXPECT_EQ(s.metrics.failed_slots, 1u);
  EXPECT_EQ(s.metrics.failed_state, 1u);
  EXPECT_EQ(s.metrics.failed_bits, 3u);
  EXPECT_EQ(s.metrics.failed_marker, 1u);

  s.writes = 4;
  publish_metrics(s);
  const auto text = test::read_file(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("korvat_publication_failures_total{target=\"bits\"} 3\n"),
            std::string::npos);
  EXPECT_NE(text->find("korvat_cycles_total 4\n"), std::string::npos);
}

// Each phase's duration reaches the file under its own label, and the
// counters count this process's work only: a resumed lattice's step and
// cycle count stay out of them but show in the lattice's own gauge.
TEST(CycleMetrics, PhasesKeepTheirLabelsAndCountersStartAtThisProcess) {
  test::temp_dir d;
  const std::string path = d.file("korvat.prom");
  const char* argv[] = {"korvat", "--metrics", path.c_str()};
  daemon_state s;
  s.config = parse_command_line(3, argv);
  start_metrics(s);
  s.step = 5000;  // as a checkpoint restores them
  s.writes = 40;
  note_lattice_origin(s);
  s.step += 200;
  s.writes += 1;
  s.metrics.wave_steps_seconds = 2.0;
  s.metrics.readout_seconds = 0.125;
  s.metrics.publication_seconds = 0.5;
  publish_metrics(s);
  const auto text = test::read_file(path);
  ASSERT_TRUE(text.has_value());
  for (const char* sample :
       {"korvat_last_cycle_seconds{phase=\"wave_steps\"} 2\n",
        "korvat_last_cycle_seconds{phase=\"readout\"} 0.125\n",
        "korvat_last_cycle_seconds{phase=\"publication\"} 0.5\n", "korvat_cycles_total 1\n",
        "korvat_wave_steps_total 200\n", "korvat_lattice_steps 5200\n"})
    EXPECT_NE(text->find(sample), std::string::npos) << sample << " in\n" << *text;
}

// A failing metrics file is logged once per kind, once more when it works
// again, and a failure after that recovery is news again.
TEST(CycleMetrics, FailuresAreLoggedOnceUntilTheFileWorksAgain) {
  test::temp_dir d;
  const std::string dir = d.file("textfiles"), path = dir + "/korvat.prom";
  const char* argv[] = {"korvat", "--metrics", path.c_str()};
  daemon_state s;
  s.config = parse_command_line(3, argv);
  start_metrics(s);
  const std::string failed =
      "[korvat] metrics file " + path + " not written: No such file or directory\n";
  const std::string again = "[korvat] metrics file " + path + " written again\n";
  const struct {
    bool dir_there;
    std::string log;
  } cycles[] = {{false, failed}, {false, ""}, {true, again}, {true, ""}, {false, failed}};
  for (const auto& c : cycles) {
    if (c.dir_there)
      std::filesystem::create_directories(dir);
    else
      std::filesystem::remove_all(dir);
    testing::internal::CaptureStderr();
    publish_metrics(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
  }
}

// --metrics follows the rules of every option: exact name, the next
// argument whatever it looks like, ignored as the last argument.
TEST(CycleMetrics, OptionIsScannedLikeTheOthers) {
  const struct {
    std::vector<const char*> args;
    const char* path;
    std::uint32_t genome_fp;
  } cases[] = {
      {{"--metrics", "/m/k.prom"}, "/m/k.prom", 0x88888888u},
      {{"--metrics", "--settle", "5"}, "--settle", 5},
      {{"--metrics", "/a", "--metrics", "/b"}, "/b", 0x88888888u},
      {{"--metrics=/x", "1f"}, "", 0x1F},
      {{"1f", "--metrics"}, "", 0x1F},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"korvat"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const run_config cfg = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(cfg.metrics_path, c.path) << c.args.front();
    EXPECT_EQ(cfg.genome_fp, c.genome_fp) << c.args.front();
  }
}

}  // namespace
}  // namespace korvat
