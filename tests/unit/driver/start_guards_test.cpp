// What guards a start: the lock that keeps a second daemon out, the check
// of --checkpoint and --metrics against the daemon's own files, and the
// service status that names a file the daemon cannot publish.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/daemon_state.h"
#include "driver/path_checks.h"
#include "driver/publication.h"
#include "driver/single_instance.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

TEST(SingleInstance, SecondLockOnTheDirectoryIsRefused) {
  test::temp_dir d;
  EXPECT_EQ(lock_instance(d.path().c_str()), instance_lock::held);
  EXPECT_EQ(lock_instance(d.path().c_str()), instance_lock::busy) << "a second daemon";
  EXPECT_EQ(lock_instance(d.file("missing").c_str()), instance_lock::unavailable);
}

// Paths that lead to one file compare equal however they are spelt.
TEST(PathChecks, CollisionsAreFoundThroughDotsSlashesAndLinks) {
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run/lattice");
  std::filesystem::create_directories(d.path() / "slots");
  std::filesystem::create_symlink(d.file("run/lattice/state"), d.path() / "to-state");
  std::filesystem::create_symlink("slots", d.path() / "slots-link");
  const std::string state = d.file("run/lattice/state");
  const published_paths fixed{state.c_str(), "/nonexistent/cycle", "/nonexistent/bits"};

  const struct {
    const char* checkpoint;
    const char* metrics;
    const char* names;  // part of the line, or "" when the paths are apart
  } cases[] = {
      {"run/lattice/state", "", "collides with the state file"},
      {"run/./lattice//../lattice/state", "", "collides with the state file"},
      {"to-state", "", "collides with the state file"},
      {"", "/nonexistent/bits", "collides with the bit word"},
      {"slots/7", "", "collides with the slots directory"},
      {"slots-link/x", "", "collides with the slots directory"},
      {"c", "./c", "--metrics ./c collides with --checkpoint c"},
      {"c", "m", ""},
      {"run/lattice/c", "run/lattice/m", ""},
      {"slots2/c", "", ""},
  };
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.path());
  for (const auto& c : cases) {
    run_config cfg;
    cfg.slots_dir = d.file("slots");
    cfg.checkpoint_path = c.checkpoint;
    cfg.metrics_path = c.metrics;
    const std::string line = find_path_collision(cfg, fixed);
    if (*c.names == '\0')
      EXPECT_EQ(line, "") << c.checkpoint << " " << c.metrics;
    else
      EXPECT_NE(line.find(c.names), std::string::npos) << line;
  }
  std::filesystem::current_path(cwd);
}

TEST(ServiceStatus, NamesEachFailingTargetSinceItsLastGoodTick) {
  daemon_state d;
  d.step = 1234;
  d.d_bits = 0x88;
  char buf[256];
  const auto status = [&] { return std::string(buf, format_service_status(d, buf, sizeof buf)); };
  EXPECT_EQ(status(), "step 1234, bits 0x00000088, lock PLUCK");
  d.marker.slots = {true, 0x2A, EROFS};
  d.marker.bits = {false, 0, ENOENT};
  EXPECT_EQ(status(),
            "step 1234, bits 0x00000088, lock PLUCK; slots: not written since tick 0x0000002A "
            "(EROFS); bits: not written since start (ENOENT)");
}

}  // namespace
}  // namespace korvat
