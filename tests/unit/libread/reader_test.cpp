// libkorvat-read against files published by the daemon's own writers:
// korvat_next waits for each new cycle (also in a directory made after the
// reader), returns the latest when several came, and times out when none
// does; its descriptor wakes a caller's poll; every refusal has its code
// and one line; all 4096 slot files are read with the cycle; and no read
// allocates.
#include <poll.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvat/read.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"
#include "support/allocation_count.h"
#include "support/temp_dir.h"

namespace korvat {
namespace {

// A state directory and slots directory that a test publishes cycles into
// as the daemon does: marker "publishing", slot files, state file, marker
// "published". Every slot of cycle t holds t / 1000 (so slot files 33 and
// up hold blends of them), and the D-bits word is t.
class publisher {
 public:
  // With make_dirs false nothing exists on disk yet, so a test can open its reader first and call
  // make() later. The run number and pid go into every marker this publisher writes.
  explicit publisher(bool make_dirs = true) {
    if (make_dirs) make();
    m_.run = 1;
    m_.pid = 4242;
  }
  // Has to run before the first publish, which writes into both directories. Directories that
  // already exist are no error.
  void make() const {
    std::filesystem::create_directories(d_.path() / "run");
    std::filesystem::create_directories(d_.path() / "slots");
  }
  // The marker brackets the two writes: unpublished first, then slot files and state file, then
  // published. The cycle number goes up by one on each call whatever the tick is, so a first
  // publish(9) is cycle 1 with tick 9.
  void publish(std::uint32_t tick) {
    ++m_.cycle;
    m_.tick = tick;
    m_.published = false;
    write_cycle_marker(m_, marker().c_str());
    slot_vector amps;
    // One value derived from the tick fills all slots, so a slot from another cycle shows up as a
    // mismatch with the state's tick. Tick 500 gives 0.5.
    amps.fill(tick / 1000.0);
    // The marker's slots entry moves to this tick only if the write succeeded; after a failure it
    // still names the last tick that was written. The state entry below follows the same rule.
    if (write_slot_files(slots().c_str(), amps)) m_.slots = {true, tick, 0};
    kuramoto_state k;
    const state_snapshot snap{600, 0x88888888u, tick, 0u, &amps, &k, 0.5f, 1.25f, 0.0};
    if (write_state_file(snap, state().c_str())) m_.state = {true, tick, 0};
    m_.published = true;
    write_cycle_marker(m_, marker().c_str());
  }
  std::string state() const { return d_.file("run/state"); }
  std::string slots() const { return d_.file("slots"); }
  std::string marker() const { return d_.file("run/cycle"); }
  std::string file(const std::string& name) const { return d_.file(name); }

 private:
  test::temp_dir d_;
  cycle_marker m_;
};

// Owns one open korvat_reader and closes it on scope exit. Tests declare it after the publisher,
// so it is closed before the publisher is destroyed. A failed open is reported but does not stop
// the test.
struct reader {
  korvat_reader* r = nullptr;
  explicit reader(const publisher& p) {
    EXPECT_EQ(korvat_open(&r, p.state().c_str(), p.slots().c_str()), KORVAT_OK);
  }
  ~reader() { korvat_close(r); }
  // Lets a test hand the wrapper straight to the korvat_ functions.
  operator korvat_reader*() const { return r; }
};

TEST(LibRead, NextWaitsForEachNewCycleOfABusyWriter) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK) << korvat_message(r);
  std::uint64_t last = c->marker.cycle;
  std::thread writer([&] {
    for (std::uint32_t tick = 2; tick <= 30; ++tick) {
      // Ticks divisible by 3 follow the one before without a pause, the others after at least 5
      // ms. Ticks 2 and 3 therefore come almost together, and the reader may see only the later
      // one.
      std::this_thread::sleep_for(std::chrono::milliseconds(tick % 3 ? 5 : 0));
      p.publish(tick);
    }
  });
  int got = 0;
  // Ends on the last tick, not on a count of 29, because cycles may be skipped on the way.
  while (c->state.tick < 30) {
    ASSERT_EQ(korvat_next(r, c.get(), 10000), KORVAT_OK) << korvat_message(r);
    ++got;
    EXPECT_GT(c->marker.cycle, last) << "never the same cycle twice";
    last = c->marker.cycle;
    EXPECT_EQ(c->state.tick, c->marker.state_tick);
    // Exact comparison is intended: publish computes the same tick / 1000.0, and the value must
    // come back from the file's text unchanged.
    for (const korvat_slot& s : c->slot) EXPECT_EQ(s.value, c->state.tick / 1000.0);
  }
  // Once the writer has ended no further cycle can appear, which makes the zero-timeout check
  // below certain to time out.
  writer.join();
  // The 19 pauses spread the writes over at least 95 ms, so a reader that really follows them
  // returns several times and does not just jump to tick 30.
  EXPECT_GT(got, 3);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT) << "nothing newer than the last";
}

TEST(LibRead, NextTimesOutWhenNoCycleComesAndTellsSo) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  const auto start = std::chrono::steady_clock::now();
  // Nothing was read before this call, yet the cycle already on disk does not count as new, so the
  // full 80 ms must pass.
  EXPECT_EQ(korvat_next(r, c.get(), 80), KORVAT_TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(std::string(korvat_message(r)), p.marker() + ": no new cycle published within 0.080 s");
  // A reader that returned nothing waits for one newer than the current.
  p.publish(2);
  // Tick 2 was published between the two calls. It is newer than what the timed-out call found, so
  // even a zero timeout returns it.
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

TEST(LibRead, DescriptorWakesACallersPollWhenACycleIsPublished) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK);
  // The descriptor is taken before the second publish, so that publish has something to wake.
  pollfd fd{korvat_fd(r), POLLIN, 0};
  ASSERT_GE(fd.fd, 0) << korvat_message(r);
  EXPECT_EQ(::poll(&fd, 1, 20), 0) << "quiet while nothing is published";
  p.publish(2);
  // The 5000 ms is only an upper bound; poll returns as soon as the descriptor is readable.
  ASSERT_EQ(::poll(&fd, 1, 5000), 1);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

TEST(LibRead, NextFindsADirectoryMadeAfterTheReaderStarted) {
  publisher p(false);
  // Opening succeeds although neither path exists yet; only the read below reports that nothing is
  // published.
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  EXPECT_EQ(korvat_read(r, c.get()), KORVAT_NOT_PUBLISHED);
  EXPECT_NE(std::string(korvat_message(r)).find("(nothing published yet)"), std::string::npos);
  std::thread daemon([&] {
    // The delay gives korvat_next time to be waiting already when the directories appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    p.make();
    p.publish(9);
  });
  EXPECT_EQ(korvat_next(r, c.get(), 10000), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 9u);
  daemon.join();
}

TEST(LibRead, ReadsAllSlotFilesWithTheCycle) {
  publisher p;
  p.publish(500);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<korvat_slot> all(KORVAT_SLOT_FILES);
  ASSERT_EQ(korvat_read_slots(r, c.get(), all.data(), KORVAT_SLOT_FILES), KORVAT_OK)
      << korvat_message(r);
  for (int n = 1; n <= KORVAT_SLOT_FILES; ++n) {
    std::ifstream f(p.file("slots/" + std::to_string(n)));
    std::string text;
    std::getline(f, text);
    // File n lands at index n - 1. getline drops the newline, so the stored text must not hold it
    // either.
    ASSERT_EQ(all[static_cast<std::size_t>(n - 1)].text, text) << "file " << n;
  }
  EXPECT_STREQ(c->slot[31].text, all[31].text);
  // 500 is 0x1F4, written with eight hex digits.
  EXPECT_STREQ(korvat_state_value(&c->state, korvat_state_line("LATTICE_TICK")), "0x000001F4");
  EXPECT_EQ(korvat_state_kind(korvat_state_line("KURAMOTO_R")), KORVAT_REAL);
}

TEST(LibRead, EachRefusalHasItsCodeAndOneLine) {
  const struct {
    const char* name;
    const char* file;      // written over after a good cycle; null: removed
    const char* contents;  // when file is not null
    const char* removed;   // removed instead
    int status;
    const char* message;
  } cases[] = {
      {"NoMarker", nullptr, nullptr, "run/cycle", KORVAT_NOT_PUBLISHED, "(nothing published yet)"},
      {"NoStateFile", nullptr, nullptr, "run/state", KORVAT_NOT_PUBLISHED,
       "state: No such file or directory"},
      {"NoSlotFile", nullptr, nullptr, "slots/17", KORVAT_NOT_PUBLISHED,
       "slots/17: No such file or directory"},
      {"SlotNotANumber", "slots/3", "nan\n", nullptr, KORVAT_MALFORMED,
       "slots/3: slot value is not a number: 'nan'"},
      {"SlotCutShort", "slots/3", "0.25", nullptr, KORVAT_MALFORMED,
       "slots/3: cut short (no newline)"},
      {"SlotTooLong", "slots/3", "0.250000000000000000000000000000000000\n", nullptr,
       KORVAT_MALFORMED, "slots/3: larger than 32 bytes"},
      {"StateCutShort", "run/state", "LATTICE_VERSION=Kuramoto-Wave-ZQR\n", nullptr,
       KORVAT_MALFORMED, "state: the file is cut short: 1 of 39 lines"},
      {"MarkerCutShort", "run/cycle", "RUN=1\n", nullptr, KORVAT_MALFORMED,
       "cycle marker cut short before CYCLE"},
  };
  for (const auto& c : cases) {
    // A new publisher for each case keeps the damage of one from reaching the next.
    publisher p;
    p.publish(5);
    if (c.removed) std::filesystem::remove(p.file(c.removed));
    // The temporary stream closes at the end of this statement, so the contents are in the file
    // before the reader opens.
    if (c.file) std::ofstream(p.file(c.file), std::ios::trunc) << c.contents;
    reader r(p);
    korvat_set_patience(r, 30);
    const auto cycle = std::make_unique<korvat_cycle>();
    EXPECT_EQ(korvat_read(r, cycle.get()), c.status) << c.name << ": " << korvat_message(r);
    const std::string message = korvat_message(r);
    // Matched as a part of the message, since the temporary directory's path can stand in front.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
  }

  // Here the published cycle is intact, so the arguments are the only reason to refuse.
  publisher p;
  p.publish(5);
  reader r(p);
  const auto cycle = std::make_unique<korvat_cycle>();
  korvat_slot slot;
  korvat_reader* none = nullptr;
  EXPECT_EQ(korvat_read(nullptr, cycle.get()), KORVAT_BAD_ARGUMENT);
  EXPECT_EQ(korvat_read(r, nullptr), KORVAT_BAD_ARGUMENT);
  // Room for a single slot is enough, because the count must be refused before any slot is stored.
  EXPECT_EQ(korvat_read_slots(r, cycle.get(), &slot, KORVAT_SLOT_FILES + 1), KORVAT_BAD_ARGUMENT);
  EXPECT_EQ(korvat_read_slots(r, cycle.get(), nullptr, 1), KORVAT_BAD_ARGUMENT);
  // PATH_MAX counts the terminating null, so a name of PATH_MAX characters is one too long.
  EXPECT_EQ(korvat_open(&none, std::string(PATH_MAX, 'x').c_str(), nullptr), KORVAT_BAD_ARGUMENT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(korvat_open(&none, "", nullptr), KORVAT_BAD_ARGUMENT);
}

TEST(LibRead, ReadingAllocatesNothing) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<korvat_slot> all(KORVAT_SLOT_FILES);
  ASSERT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);  // makes the watch
  // Counted around the reader's calls only: the daemon's writers may allocate.
  const auto count = [](auto&& call) {
    // Starts a new count for each call, and the status is handed back so that the caller checks
    // the result as well.
    test::count_allocations();
    const int status = call();
    EXPECT_EQ(test::allocations_counted(), 0);
    return status;
  };
  test::count_allocations();  // the count sees an allocation
  // Through a volatile pointer, so that the compiler cannot leave it out.
  void* (*volatile allocate)(std::size_t) = static_cast<void* (*)(std::size_t)>(&::operator new);
  ::operator delete(allocate(16));
  // Without this check, a counter that never counts would let all the zero expectations below
  // pass.
  ASSERT_EQ(test::allocations_counted(), 1);
  EXPECT_EQ(count([&] { return korvat_read(r, c.get()); }), KORVAT_OK);
  EXPECT_EQ(count([&] { return korvat_read_slots(r, c.get(), all.data(), KORVAT_SLOT_FILES); }),
            KORVAT_OK);
  p.publish(3);
  EXPECT_EQ(count([&] { return korvat_next(r, c.get(), 5000); }), KORVAT_OK);
  EXPECT_EQ(count([&] { return korvat_next(r, c.get(), 0); }), KORVAT_TIMED_OUT);
  // The timed-out call before this left the last returned cycle in place.
  EXPECT_EQ(c->state.tick, 3u);
}

}  // namespace
}  // namespace korvat
