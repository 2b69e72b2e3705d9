// The checkpoint in the driver's lifecycle, on a directory of the test's
// own: a checkpoint directory that turns out, when it is opened, to be
// where the daemon's own files are (swapped after the start-up check of
// the paths) is never read, set aside or saved to.
#include "driver/checkpointing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "driver/daemon_state.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

namespace fs = std::filesystem;

TEST(CheckpointSession, DirectoryOfTheDaemonsOwnFilesIsNeverUsed) {
  test::temp_dir d;
  const std::string run = d.file("run"), state = d.file("run/state"), marker = d.file("run/cycle"),
                    bits = d.file("bits");
  fs::create_directory(run);
  fs::create_directory(d.file("slots"));
  const std::string marker_text = "RUN=1\nCYCLE=3\nPHASE=published\n";
  test::write_file(marker, marker_text);
  test::write_file(state, "state\n");

  daemon_state s;
  s.paths = {run.c_str(), state.c_str(), marker.c_str(), bits.c_str()};
  s.config.slots_dir = d.file("slots");
  // What the start's check by path passed, now leading to run/.
  s.config.checkpoint_path = marker;
  ASSERT_TRUE(alloc_fields(s.fields));  // what a save would encode

  testing::internal::CaptureStderr();
  ASSERT_TRUE(prepare_checkpoint(s));
  EXPECT_FALSE(resume_from_checkpoint(s));
  s.checkpoint.unsaved = true;
  EXPECT_TRUE(checkpoint_at_stop(s));
  const std::string log = testing::internal::GetCapturedStderr();

  const std::string why = "--checkpoint " + marker + " collides with the cycle marker " + marker;
  EXPECT_EQ(log, "[korvat] checkpoint " + marker + " not used: " + why +
                     ": starting fresh, this run saves no checkpoint\n"
                     "[korvat] checkpoint not saved: " +
                     why + "\n");
  const auto left = test::read_file(marker);
  EXPECT_TRUE(left == marker_text) << "the marker is now " << left.value_or("").size() << " bytes";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(run)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"cycle", "state"}));
  EXPECT_EQ(s.checkpoint.failures[save_failure_reason(save_stage::refused)], 1u);
}

}  // namespace
}  // namespace korvat
