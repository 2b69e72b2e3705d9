// Cost of one consistent read through libkorvat-read (marker, state file,
// slot files 1..32, marker again, every file checked and typed) beside a
// bare read of the same files (open, read, close, no check), on tmpfs, in
// the same iterations so that both see the same machine load. Counters give
// the median and the 99th percentile of each in microseconds, and their
// ratio.
//
// And what a caller's poll loop pays: korvat_next(r, c, 0) after each
// wake-up of korvat_fd while a writer thread publishes cycle after cycle
// as the daemon does, so that most wake-ups come in the middle of a
// publication. The call must never wait for one to finish.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvat/read.h"
#include "publish/cycle_marker.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"
#include "readout/kuramoto.h"

namespace {

// One published cycle as the daemon writes it, in a directory of its own.
struct published_cycle {
  std::string dir = "/dev/shm/korvat-read-bench-" + std::to_string(::getpid());
  std::string state = dir + "/state", slots = dir + "/slots";

  published_cycle() {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(slots.c_str(), 0755);
    korvat::slot_vector amps;
    amps.fill(0.25);
    amps[3] = 2.0;
    korvat::cycle_marker m;
    m.run = 1;
    m.pid = ::getpid();
    m.cycle = 1;
    m.tick = 7;
    korvat::write_slot_files(slots.c_str(), amps);
    m.slots = {true, 7, 0};
    korvat::kuramoto_state k;
    const korvat::state_snapshot snap{600, 0x88888888u, 7, 0x8u, &amps, &k, 0.5f, 1.25f, 0.0};
    korvat::write_state_file(snap, state.c_str());
    m.state = {true, 7, 0};
    m.published = true;
    korvat::write_cycle_marker(m, (dir + "/cycle").c_str());
  }
  ~published_cycle() {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

// The same files, each opened, read and closed, nothing checked.
std::size_t bare_read(const published_cycle& p) {
  char buf[16384], path[256];
  std::size_t total = 0;
  const auto take = [&](const char* file) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    total += n > 0 ? static_cast<std::size_t>(n) : 0;
    ::close(fd);
  };
  take((p.dir + "/cycle").c_str());
  take(p.state.c_str());
  for (int n = 1; n <= KORVAT_AMPLITUDES; ++n) {
    std::snprintf(path, sizeof path, "%s/%d", p.slots.c_str(), n);
    take(path);
  }
  take((p.dir + "/cycle").c_str());
  return total;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_ConsistentReadBesideBareRead(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const published_cycle p;
  korvat_reader* r = nullptr;
  if (korvat_open(&r, p.state.c_str(), p.slots.c_str()) != KORVAT_OK) {
    state.SkipWithError("korvat_open failed");
    return;
  }
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<double> library, bare;
  bool first_library = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool lib = (turn == 0) == first_library;
      const auto start = clock::now();
      if (lib) {
        if (korvat_read(r, c.get()) != KORVAT_OK) {
          state.SkipWithError(korvat_message(r));
          korvat_close(r);
          return;
        }
        benchmark::DoNotOptimize(c->state.tick);
      } else {
        benchmark::DoNotOptimize(bare_read(p));
      }
      const double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
      (lib ? library : bare).push_back(us);
    }
    first_library = !first_library;
  }
  korvat_close(r);
  state.counters["library_median_us"] = percentile(library, 0.5);
  state.counters["library_p99_us"] = percentile(library, 0.99);
  state.counters["bare_median_us"] = percentile(bare, 0.5);
  state.counters["bare_p99_us"] = percentile(bare, 0.99);
  state.counters["x_median"] = percentile(library, 0.5) / percentile(bare, 0.5);
}
BENCHMARK(BM_ConsistentReadBesideBareRead)->Unit(benchmark::kMicrosecond);

// A thread that publishes cycles into a directory of its own as the daemon
// does (marker "publishing", slot files 1..4096, state file, marker
// "published"), one after another with a short pause, until destroyed.
// Every slot of cycle t holds t / 1000.
class cycle_writer {
 public:
  const std::string dir = "/dev/shm/korvat-poll-bench-" + std::to_string(::getpid());
  const std::string state = dir + "/state", slots = dir + "/slots";

  cycle_writer() {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(slots.c_str(), 0755);
    m_.run = 1;
    m_.pid = ::getpid();
    publish(1);
    thread_ = std::thread([this] {
      for (std::uint32_t tick = 2; !stop_.load(); ++tick) {
        publish(tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~cycle_writer() {
    stop_.store(true);
    thread_.join();
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::uint64_t cycles() const { return cycles_.load(); }

 private:
  void publish(std::uint32_t tick) {
    ++m_.cycle;
    m_.tick = tick;
    m_.published = false;
    const std::string marker = dir + "/cycle";
    korvat::write_cycle_marker(m_, marker.c_str());
    korvat::slot_vector amps;
    amps.fill(tick / 1000.0);
    if (korvat::write_slot_files(slots.c_str(), amps)) m_.slots = {true, tick, 0};
    korvat::kuramoto_state k;
    const korvat::state_snapshot snap{600, 0x88888888u, tick, 0u, &amps, &k, 0.5f, 1.25f, 0.0};
    if (korvat::write_state_file(snap, state.c_str())) m_.state = {true, tick, 0};
    m_.published = true;
    korvat::write_cycle_marker(m_, marker.c_str());
    cycles_.fetch_add(1);
  }

  korvat::cycle_marker m_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::thread thread_;
};

// Each iteration waits for korvat_fd to be readable and times one
// korvat_next(r, c, 0), which is the iteration's (manual) time. Counters:
// the median, 99th percentile and maximum of those calls in microseconds,
// the 99th percentile of those that returned a cycle (a full read), how
// many did, and how many cycles the writer published meanwhile.
void BM_PollLoopNextWhilePublishing(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const cycle_writer w;
  korvat_reader* r = nullptr;
  if (korvat_open(&r, w.state.c_str(), w.slots.c_str()) != KORVAT_OK) {
    state.SkipWithError("korvat_open failed");
    return;
  }
  pollfd fd{korvat_fd(r), POLLIN, 0};
  if (fd.fd < 0) {
    state.SkipWithError(korvat_message(r));
    korvat_close(r);
    return;
  }
  const auto c = std::make_unique<korvat_cycle>();
  std::vector<double> calls, reads;
  calls.reserve(static_cast<std::size_t>(state.max_iterations));
  reads.reserve(calls.capacity());
  const std::uint64_t first_cycle = w.cycles();
  for (auto _ : state) {
    if (::poll(&fd, 1, 10000) != 1) {
      state.SkipWithError("korvat_fd did not wake within 10 s while cycles were published");
      break;
    }
    const auto start = clock::now();
    const int status = korvat_next(r, c.get(), 0);
    const std::chrono::duration<double> took = clock::now() - start;
    state.SetIterationTime(took.count());
    calls.push_back(took.count() * 1e6);
    if (status == KORVAT_OK) {
      // One cycle's files: every slot holds the state file's tick / 1000.
      if (c->slot[0].value != c->state.tick / 1000.0 ||
          c->slot[KORVAT_AMPLITUDES - 1].value != c->state.tick / 1000.0) {
        state.SkipWithError("a mixed cycle was returned");
        break;
      }
      reads.push_back(calls.back());
    } else if (status != KORVAT_TIMED_OUT) {
      state.SkipWithError(korvat_message(r));
      break;
    }
  }
  korvat_close(r);
  if (calls.empty()) return;
  state.counters["next_median_us"] = percentile(calls, 0.5);
  state.counters["next_p99_us"] = percentile(calls, 0.99);
  state.counters["next_max_us"] = percentile(calls, 1.0);
  if (!reads.empty()) state.counters["read_p99_us"] = percentile(reads, 0.99);
  state.counters["cycles_returned"] = static_cast<double>(reads.size());
  state.counters["cycles_published"] = static_cast<double>(w.cycles() - first_cycle);
}
BENCHMARK(BM_PollLoopNextWhilePublishing)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
