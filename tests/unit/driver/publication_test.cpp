// A cycle's publication (publication.cpp) on a directory of the test's
// own: the marker guards the slot files and the state file, so a marker
// that cannot be written holds them back (never new files under an older
// "published" marker) and says so in the log and the service status;
// without any marker nothing can mislead, and they are written.
#include "driver/publication.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <string>

#include "driver/daemon_state.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// A daemon state that publishes into d: run/ for the state file and the
// marker, slots/ and a bits file.
struct publishing_daemon {
  test::temp_dir d;
  std::string run = d.file("run"), state = d.file("run/state"), marker = d.file("run/cycle"),
              bits = d.file("bits");
  daemon_state s;

  publishing_daemon() {
    std::filesystem::create_directory(run);
    std::filesystem::create_directory(d.file("slots"));
    s.paths = {run.c_str(), state.c_str(), marker.c_str(), bits.c_str()};
    s.config.slots_dir = d.file("slots");
    s.marker.run = 77;
    s.marker.pid = 1234;
  }

  // One cycle at tick with every slot set to amp; its outcome and log.
  cycle_publication cycle(std::uint32_t tick, double amp, std::string& log) {
    s.tick = tick;
    for (double& a : s.dslot_amps) a = amp;
    testing::internal::CaptureStderr();
    const cycle_publication p = publish_cycle(s);
    log = testing::internal::GetCapturedStderr();
    return p;
  }
  std::string read(const std::string& path) const {
    return test::read_file(path).value_or("<missing>");
  }
  std::string status() const {
    char buf[512];
    return std::string(buf, format_service_status(s, buf, sizeof buf));
  }
};

// The marker fails once (a directory stands where every temporary of run/
// would go, as on a full file system): that cycle's slots and state wait,
// and the next cycle publishes everything again.
TEST(Publication, MarkerThatCannotBeWrittenHoldsBackTheFilesItGuards) {
  publishing_daemon p;
  std::string log;
  ASSERT_TRUE(p.cycle(0x10, 0.5, log).marker);
  EXPECT_EQ(log, "");
  const std::string marker = p.read(p.marker), state = p.read(p.state),
                    slot = p.read(p.d.file("slots/7"));
  EXPECT_NE(marker.find("PHASE=published\n"), std::string::npos);
  EXPECT_NE(marker.find("SLOTS_TICK=0x00000010\nSTATE_TICK=0x00000010\n"), std::string::npos);

  const std::string blocker = p.d.file("run/.korvat-tmp." + std::to_string(::getpid()) + ".one");
  std::filesystem::create_directories(blocker + "/x");
  const cycle_publication held = p.cycle(0x11, 0.75, log);
  EXPECT_TRUE(held.held_back);
  EXPECT_FALSE(held.marker);
  EXPECT_FALSE(held.slots);
  EXPECT_FALSE(held.state);
  EXPECT_TRUE(held.bits);
  EXPECT_EQ(p.read(p.marker), marker) << "the older cycle's marker, untouched";
  EXPECT_EQ(p.read(p.state), state);
  EXPECT_EQ(p.read(p.d.file("slots/7")), slot) << "no slot file under the older marker";
  EXPECT_EQ(test::entries_in(p.d.file("slots")), 4096u) << "no temporary left of its slots";
  EXPECT_EQ(p.read(p.bits), "0x00000000\n");
  EXPECT_EQ(log, "[korvat] cycle marker " + p.marker +
                     " not written (File exists): slot files and state file held back until "
                     "it is\n");
  EXPECT_EQ(p.status(),
            "step 0, bits 0x00000000, lock PLUCK; marker: not written since tick 0x00000010 "
            "(EEXIST), slots and state held back");
  p.cycle(0x12, 0.75, log);
  EXPECT_EQ(log, "") << "said once per kind";

  std::filesystem::remove_all(blocker);
  const cycle_publication again = p.cycle(0x13, 1.0, log);
  EXPECT_TRUE(again.marker && again.slots && again.state && !again.held_back);
  EXPECT_EQ(log, "[korvat] cycle marker " + p.marker + " written again\n");
  EXPECT_NE(p.read(p.marker).find("SLOTS_TICK=0x00000013\nSTATE_TICK=0x00000013\n"),
            std::string::npos);
  EXPECT_EQ(p.read(p.d.file("slots/7")), "1.0000000000000000\n");
  EXPECT_EQ(p.status(), "step 0, bits 0x00000000, lock PLUCK");
}

// A daemon that cannot make its state directory (an unprivileged run) has
// no marker at all: readers find nothing to take, so the slots go on.
TEST(Publication, WithoutAnyMarkerTheSlotFilesAreStillWritten) {
  publishing_daemon p;
  std::filesystem::remove_all(p.run);
  std::string log;
  const cycle_publication c = p.cycle(0x20, 0.5, log);
  EXPECT_FALSE(c.held_back);
  EXPECT_TRUE(c.slots);
  EXPECT_FALSE(c.state);
  EXPECT_EQ(p.read(p.d.file("slots/1")), "0.5000000000000000\n");
  EXPECT_EQ(log, "[korvat] cycle marker " + p.marker + " not written: No such file or directory\n");
}

// Across cycles that fail and recover twice, the log has one line for each
// failure and one for each recovery, never one per cycle.
TEST(Publication, MarkerFailureAndRecoveryAreEachLoggedOnce) {
  publishing_daemon p;
  const std::string blocker = p.d.file("run/.korvat-tmp." + std::to_string(::getpid()) + ".one");
  const std::string failed = "[korvat] cycle marker " + p.marker +
                             " not written (File exists): slot files and state file held back "
                             "until it is\n",
                    again = "[korvat] cycle marker " + p.marker + " written again\n";
  std::string all, log;
  std::uint32_t tick = 0x30;
  for (const bool fails :
       {false, true, true, true, false, false, false, true, true, false, false}) {
    if (fails)
      std::filesystem::create_directories(blocker + "/x");
    else
      std::filesystem::remove_all(blocker);
    EXPECT_EQ(static_cast<bool>(p.cycle(tick++, 0.5, log).marker), !fails);
    all += log;
  }
  EXPECT_EQ(all, failed + again + failed + again);
}

// The marker's "publishing" write fails and its "published" write works:
// the cycle held its files back and its marker counts as not written. A
// file size limit between the two lengths does it, as "publishing" is one
// byte longer than "published"; the log goes to a pipe, which the limit
// does not bind.
TEST(Publication, MarkerWhoseFirstWriteFailedIsNotWrittenThoughItsSecondWorked) {
  publishing_daemon p;
  std::string log;
  ASSERT_TRUE(p.cycle(0x40, 0.5, log).marker);
  const std::string published = p.read(p.marker), slot = p.read(p.d.file("slots/7"));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved_stderr = ::dup(2);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = published.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  ::dup2(fds[1], 2);
  p.s.tick = 0x41;
  const cycle_publication c = publish_cycle(p.s);
  ::dup2(saved_stderr, 2);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  ::close(saved_stderr);
  ::close(fds[1]);
  char buf[1024];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  log.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);

  EXPECT_FALSE(c.marker) << "the second write alone does not make it written";
  EXPECT_EQ(c.marker.err, EFBIG);
  EXPECT_TRUE(c.held_back);
  EXPECT_EQ(p.read(p.d.file("slots/7")), slot);
  const std::string marker = p.read(p.marker);
  EXPECT_NE(marker, published);
  EXPECT_NE(marker.find("PHASE=published\nTICK=0x00000041\nSLOTS_TICK=0x00000040\n"),
            std::string::npos)
      << marker;
  EXPECT_EQ(log, "[korvat] cycle marker " + p.marker +
                     " not written (File too large): slot files and state file held back until "
                     "it is\n");
  EXPECT_NE(p.status().find("; marker: not written since tick 0x00000040 (EFBIG)"),
            std::string::npos)
      << p.status();
}

// run/ a link re-pointed between cycles, as /run/lattice may be: each
// cycle's marker and state file land in the directory it led to, and the
// one left behind is marked "publishing", so only one directory holds a
// "published" marker. One that cannot be marked is logged (once per
// errno) and keeps nothing back where the daemon now publishes.
TEST(Publication, DirectoryLeftBehindIsMarkedPublishing) {
  publishing_daemon p;
  std::filesystem::remove_all(p.run);
  for (const char* name : {"x", "y", "z"}) std::filesystem::create_directory(p.d.file(name));
  const auto point = [&](const char* to) {
    std::filesystem::remove(p.run);
    std::filesystem::create_directory_symlink(to, p.run);
  };
  const auto in = [&](const char* dir, const char* name) {
    return p.read(p.d.file(std::string(dir) + "/" + name));
  };
  const auto block = [&](const char* dir) {  // as in the tests above
    std::filesystem::create_directories(
        p.d.file(std::string(dir) + "/.korvat-tmp." + std::to_string(::getpid()) + ".one/x"));
  };
  const std::string unmarked = "[korvat] cycle marker " + p.marker +
                               ": the directory it led to before could not be marked publishing "
                               "(File exists): a reader still there may take mixed cycles\n";
  std::string log;
  point("x");
  ASSERT_TRUE(p.cycle(0x50, 0.5, log).marker);
  const std::string x_state = in("x", "state");
  point("y");
  ASSERT_TRUE(p.cycle(0x51, 0.5, log).marker);
  EXPECT_EQ(log, "");
  EXPECT_NE(in("x", "cycle").find("CYCLE=2\nPHASE=publishing\nTICK=0x00000051\n"),
            std::string::npos)
      << in("x", "cycle");
  EXPECT_EQ(in("x", "state"), x_state) << "the state file went with its marker";
  EXPECT_NE(in("y", "cycle").find("CYCLE=2\nPHASE=published\n"), std::string::npos);
  EXPECT_NE(in("y", "state").find("LATTICE_TICK=0x00000051"), std::string::npos)
      << in("y", "state");

  block("y");
  point("z");
  const cycle_publication c = p.cycle(0x52, 0.75, log);
  EXPECT_TRUE(c.marker && c.slots && c.state && !c.held_back);
  EXPECT_EQ(log, unmarked);
  EXPECT_NE(in("z", "cycle").find("CYCLE=3\nPHASE=published\n"), std::string::npos);
  EXPECT_NE(in("z", "state").find("LATTICE_TICK=0x00000052"), std::string::npos);
  EXPECT_NE(in("x", "cycle").find("CYCLE=2\nPHASE=publishing\n"), std::string::npos);

  block("z");
  point("x");
  EXPECT_TRUE(p.cycle(0x53, 0.75, log).marker);
  EXPECT_EQ(log, "") << "said once per errno";
  EXPECT_NE(in("x", "cycle").find("CYCLE=4\nPHASE=published\n"), std::string::npos);
}

TEST(ServiceStatus, NamesEachFailingTargetSinceItsLastGoodTick) {
  daemon_state d;
  d.step = 1234;
  d.d_bits = 0x88;
  char buf[512];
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
