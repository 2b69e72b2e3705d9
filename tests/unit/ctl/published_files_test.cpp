// korvatctl's reads against a writer that publishes cycle after cycle with
// no pause, in the daemon's order and through the daemon's own writers:
// every read shows the slot files and the state file of one cycle, and
// slots that stopped being published are not shown as the state file's.
// Against markers written by hand: a state file of another tick than the
// marker's is refused, a marker caught empty or cut short is read again,
// and one that says "publishing" for too long is reported with what is
// known of the daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ctl/published_files.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// Publishes one cycle whose slots all read `tick`, as the daemon does:
// marker, slot files, state file, marker. Only the 32 slot files a reader
// looks at are written, so that cycles come fast. Slots are skipped when
// frozen.
void publish(const test::temp_dir& d, cycle_marker& m, std::uint32_t tick, bool frozen_slots) {
  const std::string marker = d.file("run/cycle"), state = d.file("run/state");
  ++m.cycle;
  m.tick = tick;
  m.published = false;
  write_cycle_marker(m, marker.c_str());
  slot_vector amps;
  amps.fill(static_cast<double>(tick));
  char line[64];
  const publish_content text{line, format_slot_line(static_cast<double>(tick), line, sizeof line)};
  static const auto names = [] {
    std::array<std::string, 32> n;
    for (std::size_t k = 0; k < n.size(); ++k) n[k] = std::to_string(k + 1);
    return n;
  }();
  std::array<publish_item, 32> items;
  for (std::size_t k = 0; k < items.size(); ++k) items[k] = {names[k].c_str(), 0};
  if (!frozen_slots && publish_batch(d.file("slots").c_str(), &text, 1, items.data(), items.size()))
    m.slots = {true, tick, 0};
  kuramoto_state k;
  const state_snapshot snap{600, 0x88888888u, tick, 0xFFFFFFFFu, &amps, &k, 0.5f, 1.25f, 0.0};
  if (write_state_file(snap, state.c_str())) m.state = {true, tick, 0};
  m.published = true;
  write_cycle_marker(m, marker.c_str());
}

TEST(ReadOneCycle, ReadsNeverMixTwoCyclesOfABusyWriter) {
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run");
  std::filesystem::create_directories(d.path() / "slots");
  cycle_marker m;
  m.run = 1;
  m.pid = 4242;
  publish(d, m, 2, false);

  std::atomic<bool> stop{false};
  // Cycles a little apart, as the daemon's pause keeps them, but far more
  // often than a real one publishes: many reads overlap a publication.
  std::thread writer([&] {
    for (std::uint32_t tick = 3; !stop; ++tick) {
      publish(d, m, tick, false);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int mixed = 0, read = 0;
  std::uint32_t first = 0, last = 0;
  for (int n = 0; n < 2000; ++n) {
    ctl::published_view v;
    std::string error;
    if (!ctl::read_published(d.file("run/state"), d.file("slots"), v, error)) {
      ADD_FAILURE() << error;
      break;
    }
    ++read;
    if (n == 0) first = v.state.tick;
    last = v.state.tick;
    EXPECT_TRUE(v.slots_current);
    for (const double slot : v.slots) mixed += slot != static_cast<double>(v.state.tick);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0) << "slot values of another cycle than the state file's";
  EXPECT_EQ(read, 2000);
  EXPECT_GT(last - first, 20u) << "the writer published while the reads went on";
}

TEST(ReadOneCycle, SlotsThatStoppedAreNotTheStateFilesCycle) {
  test::temp_dir d;
  std::filesystem::create_directories(d.path() / "run");
  std::filesystem::create_directories(d.path() / "slots");
  cycle_marker m;
  m.run = 1;
  m.pid = 4242;
  publish(d, m, 7, false);
  publish(d, m, 8, true);  // the slots directory stopped taking files
  ctl::published_view v;
  std::string error;
  ASSERT_TRUE(ctl::read_published(d.file("run/state"), d.file("slots"), v, error)) << error;
  EXPECT_EQ(v.state.tick, 8u);
  EXPECT_FALSE(v.slots_current);
  EXPECT_EQ(v.slots_tick, 7u);

  // A marker left mid-publication (a daemon killed while publishing) is
  // reported after the reader's patience, not read through.
  m.published = false;
  write_cycle_marker(m, d.file("run/cycle").c_str());
  EXPECT_FALSE(ctl::read_published(d.file("run/state"), d.file("slots"), v, error));
  EXPECT_NE(error.find("the daemon has been publishing a cycle for "), std::string::npos) << error;
}

// A state file of a given tick, 32 slot files, and a marker whose text the
// test writes, replaced whole like the daemon's.
class hand_published {
 public:
  explicit hand_published(std::uint32_t state_tick) {
    std::filesystem::create_directories(d_.path() / "run");
    std::filesystem::create_directories(d_.path() / "slots");
    slot_vector amps;
    amps.fill(2.0);
    kuramoto_state k;
    const state_snapshot snap{600, 0x88888888u, state_tick, 0xFFFFFFFFu, &amps,
                              &k,  0.5f,        1.25f,      0.0};
    EXPECT_TRUE(write_state_file(snap, state().c_str()));
    for (int n = 1; n <= 32; ++n)
      std::ofstream(d_.file("slots/" + std::to_string(n))) << "2.0000000000000000\n";
  }
  std::string state() const { return d_.file("run/state"); }
  std::string slots() const { return d_.file("slots"); }
  std::string marker() const { return d_.file("run/cycle"); }
  void write_marker(const std::string& text) const {
    std::ofstream(d_.file("run/.cycle.new")) << text;
    std::filesystem::rename(d_.file("run/.cycle.new"), marker());
  }

 private:
  test::temp_dir d_;
};

std::string marker_text(const char* phase, const char* state_tick, const std::string& pid = "") {
  return std::string("RUN=5\nCYCLE=3\nPHASE=") + phase +
         "\nTICK=0x00000006\nSLOTS_TICK=0x00000006\nSTATE_TICK=" + state_tick +
         "\nBITS_TICK=none\n" + (pid.empty() ? "" : "PID=" + pid + "\n");
}

TEST(ReadOneCycle, StateFileMustBeOfTheMarkersStateTick) {
  const struct {
    const char* name;
    const char* marker_state_tick;
    const char* refusal;  // null: read
  } cases[] = {
      {"SameTick", "0x00000006", nullptr},
      {"OtherTick", "0x00000005",
       "state: tick 0x00000006 is not the cycle marker's state tick (0x00000005)"},
      {"NeverPublished", "none",
       "state: tick 0x00000006 is not the cycle marker's state tick (none)"},
  };
  for (const auto& c : cases) {
    const hand_published files(6);
    files.write_marker(marker_text("published", c.marker_state_tick, "1234"));
    ctl::published_view v;
    std::string error;
    EXPECT_EQ(ctl::read_published(files.state(), files.slots(), v, error), c.refusal == nullptr)
        << c.name;
    if (c.refusal != nullptr) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
    }
  }
}

// A daemon that rewrites its marker in place (where renames are refused)
// can be caught between emptying it and writing it: such a read is taken
// again, and only a marker that stays so is reported, with the parser's
// reason.
TEST(ReadOneCycle, MarkerCaughtEmptyOrCutShortIsReadAgain) {
  const std::string good = marker_text("published", "0x00000006", "1234");
  const struct {
    const char* name;
    std::string caught;
    const char* reason;
  } cases[] = {
      {"Empty", "", "cycle marker cut short before RUN"},
      {"CutInALine", good.substr(0, 20), "cycle marker cut short before PHASE"},
      {"CutAtALineEnd", good.substr(0, good.find("TICK=")), "cycle marker cut short before TICK"},
      {"CutInThePid", good.substr(0, good.size() - 3), "cycle marker cut short before PID"},
  };
  for (const auto& c : cases) {
    const hand_published files(6);
    files.write_marker(c.caught);
    ctl::published_view v;
    std::string error;
    EXPECT_FALSE(ctl::read_published(files.state(), files.slots(), v, error, 0.05)) << c.name;
    EXPECT_EQ(error, files.marker() + ": " + c.reason) << c.name;

    // Completed while the reader waits: read.
    std::thread daemon([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      files.write_marker(good);
    });
    EXPECT_TRUE(ctl::read_published(files.state(), files.slots(), v, error))
        << c.name << ": " << error;
    daemon.join();
  }
}

// A marker that says "publishing" beyond the reader's patience: for how
// long (since the marker was written), and whether the daemon it names runs.
TEST(ReadOneCycle, LongPublicationSaysForHowLongAndWhetherTheDaemonRuns) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string me = std::to_string(::getpid()), dead = std::to_string(gone);
  const struct {
    const char* name;
    std::string pid;
    std::string daemon;
  } cases[] = {
      {"DaemonRuns", me, "(the daemon, PID " + me + ", is running)"},
      {"DaemonGone", dead,
       "(PID " + dead + " is not running: it stopped in the middle of a cycle)"},
      {"OlderDaemonWithoutPid", "",
       "(this marker names no PID: whether the daemon runs is unknown)"},
  };
  for (const auto& c : cases) {
    const hand_published files(6);
    files.write_marker(marker_text("publishing", "0x00000006", c.pid));
    // Written some 1000 s before the read: the time said lies between the
    // marker's age when the read started and its age when it ended, however
    // long load makes the read take.
    const timespec written[2] = {{::time(nullptr) - 1000, 0}, {::time(nullptr) - 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.marker().c_str(), written, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(files.marker().c_str(), &st), 0);
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
    const double before = ctl::now_seconds();
    ctl::published_view v;
    std::string error;
    EXPECT_FALSE(ctl::read_published(files.state(), files.slots(), v, error, 0.05)) << c.name;
    const double after = ctl::now_seconds();
    const std::string head = files.marker() + ": the daemon has been publishing a cycle for ";
    ASSERT_EQ(error.rfind(head, 0), 0u) << c.name << ": " << error;
    const std::size_t unit = error.find(" s (");
    ASSERT_NE(unit, std::string::npos) << c.name << ": " << error;
    // Said to a tenth of a second.
    const double said = std::stod(error.substr(head.size(), unit - head.size()));
    EXPECT_GE(said, before - mtime - 0.1) << error;
    EXPECT_LE(said, after - mtime + 0.1) << error;
    EXPECT_GT(said, 999.0) << error;
    EXPECT_EQ(error.substr(unit + 3), c.daemon) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace korvat
