// libkorvat-read against files published by the daemon's own writers:
// korvat_next waits for each new cycle (also in a directory made after the
// reader, removed and made again, or re-pointed), returns the latest when
// several came, never the same cycle twice, and keeps to its timeout
// whatever the writer does; its descriptor wakes a caller's poll in each of
// those cases; every refusal has its code and one line; all 4096 slot
// files are read with the cycle; no read allocates, and a reader leaves
// no descriptor and no errno behind.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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
  explicit publisher(bool make_dirs = true, std::uint64_t run = 1) {
    if (make_dirs) make();
    m_.run = run;
    m_.pid = 4242;
  }
  void make() const {
    std::filesystem::create_directories(d_.path() / "run");
    std::filesystem::create_directories(d_.path() / "slots");
  }
  void publish(std::uint32_t tick) {
    begin(tick);
    finish();
  }
  // A cycle in two halves, as a daemon stopped in the middle of one leaves it.
  void begin(std::uint32_t tick) {
    ++m_.cycle;
    m_.tick = tick;
    m_.published = false;
    write_cycle_marker(m_, marker().c_str());
    slot_vector amps;
    amps.fill(tick / 1000.0);
    if (write_slot_files(slots().c_str(), amps)) m_.slots = {true, tick, 0};
    kuramoto_state k;
    const state_snapshot snap{600, 0x88888888u, tick, 0u, &amps, &k, 0.5f, 1.25f, 0.0};
    if (write_state_file(snap, state().c_str())) m_.state = {true, tick, 0};
  }
  void finish() {
    m_.published = true;
    write_cycle_marker(m_, marker().c_str());
  }
  // The last cycle's marker again, with another PID: the same cycle.
  void republish_as(long pid) {
    m_.pid = pid;
    write_cycle_marker(m_, marker().c_str());
  }
  std::string state() const { return d_.file("run/state"); }
  std::string slots() const { return d_.file("slots"); }
  std::string marker() const { return d_.file("run/cycle"); }
  std::string file(const std::string& name) const { return d_.file(name); }
  const std::filesystem::path& root() const { return d_.path(); }

 private:
  test::temp_dir d_;
  cycle_marker m_;
};

// Joins a thread however the test leaves its scope, so that a failed
// assertion never ends the whole binary through a joinable std::thread.
class background {
 public:
  template <typename F>
  explicit background(F&& f) : t_(std::forward<F>(f)) {}
  ~background() { join(); }
  void join() {
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Waits on the reader's descriptor as a caller's poll loop does: taken
// once, then korvat_next(…, 0) after each wake-up, until it gives a cycle
// or the deadline passes; the last status.
int poll_for_cycle(korvat_reader* r, korvat_cycle* c, int deadline_ms) {
  const auto start = clock_type::now();
  pollfd fd{korvat_fd(r), POLLIN, 0};
  if (fd.fd < 0) return KORVAT_SYSTEM;
  int status = KORVAT_TIMED_OUT;
  while (ms_since(start) < deadline_ms) {
    if (::poll(&fd, 1, 200) == 1) {
      status = korvat_next(r, c, 0);
      if (status != KORVAT_TIMED_OUT) return status;
    }
  }
  return status;
}

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the listing's own
}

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
  background writer([&] {
    for (std::uint32_t tick = 2; tick <= 30; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(tick % 3 ? 5 : 0));
      p.publish(tick);
    }
  });
  int got = 0;
  while (c->state.tick < 30) {
    // A writer that a loaded machine stalls in the middle of a cycle for
    // longer than the patience is told once, and then waited for.
    int status = korvat_next(r, c.get(), 60000);
    if (status == KORVAT_PUBLISHING) status = korvat_next(r, c.get(), 60000);
    ASSERT_EQ(status, KORVAT_OK) << korvat_message(r);
    ++got;
    EXPECT_GT(c->marker.cycle, last) << "never the same cycle twice";
    last = c->marker.cycle;
    EXPECT_EQ(c->state.tick, c->marker.state_tick);
    for (const korvat_slot& s : c->slot) EXPECT_EQ(s.value, c->state.tick / 1000.0);
  }
  writer.join();
  EXPECT_GT(got, 3);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT) << "nothing newer than the last";
}

TEST(LibRead, NextTimesOutWhenNoCycleComesAndTellsSo) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(korvat_next(r, c.get(), 80), KORVAT_TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(std::string(korvat_message(r)), p.marker() + ": no new cycle published within 0.080 s");
  // A reader that returned nothing waits for one newer than the current.
  p.publish(2);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
  // A marker that is not the daemon's is waited on, and named at the end.
  std::ofstream(p.marker(), std::ios::trunc) << "RUN=1\n";
  EXPECT_EQ(korvat_next(r, c.get(), 50), KORVAT_TIMED_OUT);
  EXPECT_NE(std::string(korvat_message(r)).find("(the last look: "), std::string::npos)
      << korvat_message(r);
  EXPECT_NE(std::string(korvat_message(r)).find("cut short before CYCLE"), std::string::npos)
      << korvat_message(r);
}

TEST(LibRead, DescriptorWakesACallersPollWhenACycleIsPublished) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK);
  pollfd fd{korvat_fd(r), POLLIN, 0};
  ASSERT_GE(fd.fd, 0) << korvat_message(r);
  // A new descriptor wakes once, for a cycle published before it existed.
  if (::poll(&fd, 1, 0) == 1) {
    EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);
  }
  EXPECT_EQ(::poll(&fd, 1, 20), 0) << "quiet while nothing is published";
  p.publish(2);
  ASSERT_EQ(::poll(&fd, 1, 5000), 1);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

TEST(LibRead, NextFindsADirectoryMadeAfterTheReaderStarted) {
  publisher p(false);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  EXPECT_EQ(korvat_read(r, c.get()), KORVAT_NOT_PUBLISHED);
  EXPECT_NE(std::string(korvat_message(r)).find("(nothing published yet)"), std::string::npos);
  background daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    p.make();
    p.publish(9);
  });
  EXPECT_EQ(korvat_next(r, c.get(), 60000), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 9u);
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

// The kind the library gives each line is part of its interface (bindings
// type values by it): every line not named here is a fixed-point real.
TEST(LibRead, EachLineHasThePublishedKind) {
  const struct {
    const char* key;
    int kind;
  } named[] = {
      {"LATTICE_VERSION", KORVAT_TEXT},
      {"REPRESENTATION", KORVAT_TEXT},
      {"ZQR_OPERATOR", KORVAT_TEXT},
      {"LATTICE_DIMS", KORVAT_DIMS},
      {"EFFECTIVE_STATES", KORVAT_COUNT},
      {"LATTICE_STEPS", KORVAT_COUNT},
      {"LATTICE_GENOME_FP", KORVAT_WORD},
      {"LATTICE_TICK", KORVAT_WORD},
      {"LATTICE_D_BITS", KORVAT_WORD},
      {"LATTICE_SUBSTRATE", KORVAT_TEXT},
      {"LOCK_STATE", KORVAT_LOCK},
      {"KURAMOTO_BASE_A", KORVAT_BASE},
      {"KURAMOTO_BASE_B", KORVAT_BASE},
      {"KURAMOTO_BASE_C", KORVAT_BASE},
      {"KURAMOTO_BASE_D", KORVAT_BASE},
      {"LATTICE_GLYPH_SYM", KORVAT_GLYPH},
      {"LATTICE_ACTIVE_MODES", KORVAT_COUNT},
  };
  for (int line = 0; line < KORVAT_STATE_LINES; ++line) {
    const std::string key = korvat_state_key(line);
    int kind = KORVAT_REAL;
    for (const auto& n : named)
      if (key == n.key) kind = n.kind;
    EXPECT_EQ(korvat_state_kind(line), kind) << key;
  }
  EXPECT_EQ(korvat_state_kind(-1), -1);
  EXPECT_EQ(korvat_state_kind(KORVAT_STATE_LINES), -1);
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

// A daemon stopped in the middle of a cycle: every timeout bounds the call
// (with a patience far longer than any of them, which must not count).
TEST(LibRead, NextKeepsToItsTimeoutWhileACycleStaysUnfinished) {
  publisher p;
  p.publish(1);
  reader r(p);
  ASSERT_EQ(korvat_set_patience(r, 30000), KORVAT_OK);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK) << korvat_message(r);
  p.begin(2);
  for (const int timeout : {0, 200, 1000}) {
    const auto start = clock_type::now();
    EXPECT_EQ(korvat_next(r, c.get(), timeout), KORVAT_TIMED_OUT)
        << timeout << " ms: " << korvat_message(r);
    const double took = ms_since(start);
    EXPECT_GE(took, timeout) << timeout << " ms";
    EXPECT_LT(took, timeout + 5000.0) << timeout << " ms: the patience is no part of it";
  }
  p.finish();
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

// Outlasting the patience is told once, and then the call waits on: a
// caller that loops on korvat_next never spins.
TEST(LibRead, NextSaysOnceThatAPublicationOutlastedThePatienceThenWaitsOn) {
  publisher p;
  p.publish(1);
  reader r(p);
  ASSERT_EQ(korvat_set_patience(r, 150), KORVAT_OK);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK) << korvat_message(r);
  p.begin(2);
  EXPECT_EQ(korvat_next(r, c.get(), -1), KORVAT_PUBLISHING);
  EXPECT_NE(std::string(korvat_message(r)).find("the daemon has been publishing a cycle for"),
            std::string::npos)
      << korvat_message(r);
  const auto start = clock_type::now();
  EXPECT_EQ(korvat_next(r, c.get(), 300), KORVAT_TIMED_OUT) << korvat_message(r);
  EXPECT_GE(ms_since(start), 300.0) << "waited, not told again";
  background daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.finish();
  });
  EXPECT_EQ(korvat_next(r, c.get(), -5), KORVAT_OK) << korvat_message(r);  // any negative: no end
  EXPECT_EQ(c->state.tick, 2u);
}

TEST(LibRead, NextTakesTheLargestTimeout) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK);
  background daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.publish(2);
  });
  EXPECT_EQ(korvat_next(r, c.get(), INT_MAX), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

// A cycle is its RUN and CYCLE: a marker rewritten with other text for the
// same cycle (another PID, say) brings nothing new.
TEST(LibRead, NextNeverReturnsTheSameCycleTwice) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK);
  p.republish_as(999);
  EXPECT_EQ(korvat_next(r, c.get(), 300), KORVAT_TIMED_OUT) << korvat_message(r);
  p.publish(2);
  EXPECT_EQ(korvat_next(r, c.get(), 60000), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 2u);
}

// The marker's directory removed and made again, as a daemon that takes
// /run/lattice back does: both ways of waiting follow it.
TEST(LibRead, NextAndTheDescriptorFollowADirectoryRemovedAndMadeAgain) {
  publisher p;
  p.publish(1);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);  // the watch, on the first directory
  for (const std::uint32_t tick : {2u, 3u}) {
    background daemon([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::filesystem::remove_all(p.root() / "run");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.make();
      p.publish(tick);
    });
    // A watch left on the removed directory would see nothing until the deadline.
    const int status =
        tick == 2 ? korvat_next(r, c.get(), 60000) : poll_for_cycle(r, c.get(), 30000);
    EXPECT_EQ(status, KORVAT_OK) << tick << ": " << korvat_message(r);
    EXPECT_EQ(c->state.tick, tick);
  }
}

// A consumer started before the daemon: the descriptor wakes when the
// directory appears and the first cycle is published in it.
TEST(LibRead, DescriptorTakenBeforeTheDirectoryExistsWakes) {
  publisher p(false);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_GE(korvat_fd(r), 0) << korvat_message(r);
  background daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    p.make();
    p.publish(3);
  });
  EXPECT_EQ(poll_for_cycle(r, c.get(), 30000), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->state.tick, 3u);
}

// The marker's directory a symbolic link that is re-pointed (by a rename
// over it) to another daemon's: the reader follows the new target.
TEST(LibRead, DescriptorFollowsASymbolicLinkThatIsRePointed) {
  publisher first(true, 1), second(true, 2);
  first.publish(1);
  test::temp_dir links;
  const auto point = [&](const publisher& to) {
    for (const char* name : {"run", "slots"}) {
      const auto fresh = links.path() / (std::string(name) + ".new");
      std::filesystem::create_directory_symlink(to.root() / name, fresh);
      std::filesystem::rename(fresh, links.path() / name);
    }
  };
  point(first);
  korvat_reader* r = nullptr;
  ASSERT_EQ(korvat_open(&r, links.file("run/state").c_str(), links.file("slots").c_str()),
            KORVAT_OK);
  const std::unique_ptr<korvat_reader, void (*)(korvat_reader*)> owner(r, korvat_close);
  const auto c = std::make_unique<korvat_cycle>();
  ASSERT_EQ(korvat_read(r, c.get()), KORVAT_OK) << korvat_message(r);
  ASSERT_GE(korvat_fd(r), 0);
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);
  second.publish(7);
  point(second);
  EXPECT_EQ(poll_for_cycle(r, c.get(), 30000), KORVAT_OK) << korvat_message(r);
  EXPECT_EQ(c->marker.run, 2u);
  EXPECT_EQ(c->state.tick, 7u);
}

TEST(LibRead, AReaderLeavesNoDescriptorBehind) {
  publisher p;
  p.publish(1);
  const int before = open_descriptors();
  {
    reader r(p);
    const auto c = std::make_unique<korvat_cycle>();
    ASSERT_GE(korvat_fd(r), 0);
    EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);
    EXPECT_GT(open_descriptors(), before);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// What every call leaves for its caller: errno as it was, "" after a
// success, words for each result, and the structs' sizes for a binding.
TEST(LibRead, CallsLeaveErrnoAndTheirMessageAsTheySay) {
  publisher p(false);
  reader r(p);
  const auto c = std::make_unique<korvat_cycle>();
  errno = 1234;
  EXPECT_EQ(korvat_read(r, c.get()), KORVAT_NOT_PUBLISHED);
  EXPECT_EQ(errno, 1234);
  EXPECT_STRNE(korvat_message(r), "");
  EXPECT_GE(korvat_fd(r), 0);
  EXPECT_STREQ(korvat_message(r), "") << "a successful korvat_fd";
  EXPECT_EQ(korvat_next(r, c.get(), 0), KORVAT_TIMED_OUT);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(korvat_set_patience(r, -1), KORVAT_BAD_ARGUMENT);
  EXPECT_EQ(korvat_set_patience(r, 10), KORVAT_OK);
  EXPECT_STREQ(korvat_message(r), "");
  korvat_reader* other = nullptr;
  EXPECT_EQ(korvat_open(&other, "/nonexistent/state", nullptr), KORVAT_OK);
  korvat_close(other);
  EXPECT_EQ(errno, 1234);

  EXPECT_STREQ(korvat_strerror(KORVAT_OK), "success");
  for (int status = 1; status <= 7; ++status)
    EXPECT_STRNE(korvat_strerror(status), korvat_strerror(99)) << status;
  EXPECT_EQ(korvat_struct_size(KORVAT_MARKER_STRUCT), sizeof(korvat_marker));
  EXPECT_EQ(korvat_struct_size(KORVAT_STATE_STRUCT), sizeof(korvat_state));
  EXPECT_EQ(korvat_struct_size(KORVAT_SLOT_STRUCT), sizeof(korvat_slot));
  EXPECT_EQ(korvat_struct_size(KORVAT_CYCLE_STRUCT), sizeof(korvat_cycle));
  EXPECT_EQ(korvat_struct_size(0), 0u);
  EXPECT_EQ(korvat_struct_size(5), 0u);
}

}  // namespace
}  // namespace korvat
