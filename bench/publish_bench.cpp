// Cost of publishing one cycle's 4096 slot files on tmpfs, and the window
// in which readers see them change (cycle marker "publishing" to
// "published").
//
// BM_slot_step times ways of replacing the slot files in the same
// iterations, taking turns: the first is the link-and-rename loop the
// daemon used before (publish_batch: per file a hard link of the shared
// temporary, then a rename over the target), the others against it:
//   prepared       the daemon's way (slot_publication): the links are made
//                  before the window, the window holds the renames alone;
//   uring_chain    the link-and-rename loop as one io_uring submission,
//                  linked so that the files still change in order;
//   uring_prepared prepared, the renames as one linked io_uring submission;
//   threads_4      the loop on 4 threads over disjoint ranges of files
//                  (files change out of order: a yardstick, not an option);
//   prepared_threads_4  prepared, the renames on 4 threads (out of order
//                  too: a yardstick);
//   tmpfile        per file an O_TMPFILE written, linked under a temporary
//                  name and renamed (no shared temporary).
// For each, <name>_window_ms is the part that changes slot files,
// <name>_cycle_ms all of it, x_<name> the first one's window over its own
// (above 1: a shorter window than before) and x_<name>_best the same of
// the fastest iterations. The iteration time is the first one's window.
//
// BM_publication_window times the whole window of a cycle, as a reader
// watching the marker's directory sees it: the daemon's publish_cycle
// against the same five steps with the slot loop it used before, taking
// turns. The iteration time is publish_cycle's window; x_link_rename is the
// old window over it (above 1: the daemon's window is the shorter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/daemon_state.h"
#include "driver/publication.h"
#include "publish/cycle_marker.h"
#include "publish/publish_file.h"
#include "publish/slot_files.h"
#include "publish/state_file.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The processor, named in the benchmark's context.
const int processor_named = [] {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line))
    if (line.rfind("model name", 0) == 0) {
      benchmark::AddCustomContext("processor", line.substr(line.find(':') + 2));
      break;
    }
  return 0;
}();

const korvat::slot_vector AMPS = {0.25, 0.25, 0.25, 2.0,  0.25, 0.25, 0.25, 1.5,  0.25, 0.25, 1.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25,
                                  0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};

// A fresh directory on tmpfs, removed with the object.
struct tmpfs_dir {
  std::string path;
  explicit tmpfs_dir(const char* name) {
    char templ[96];
    std::snprintf(templ, sizeof templ, "/dev/shm/korvat-bench-%s-XXXXXX", name);
    path = ::mkdtemp(templ) != nullptr ? templ : "";
  }
  ~tmpfs_dir() {
    if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  tmpfs_dir(const tmpfs_dir&) = delete;
  tmpfs_dir& operator=(const tmpfs_dir&) = delete;
};

// One cycle's slot contents as write_slot_files makes them: 64 lines,
// file n taking content_of(n).
struct slot_contents {
  char lines[64][korvat::SLOT_LINE_MAX];
  korvat::publish_content contents[64];
  korvat::publish_item items[korvat::SLOT_FILES];
  char names[korvat::SLOT_FILES + 1][8];
  slot_contents() {
    for (int n = 1; n <= 64; ++n) {
      const int c = content_of(n);
      contents[c] = {lines[c], korvat::format_slot_line(korvat::slot_value(n, AMPS), lines[c],
                                                        sizeof lines[c])};
    }
    for (int n = 1; n <= korvat::SLOT_FILES; ++n) {
      std::snprintf(names[n], sizeof names[n], "%d", n);
      items[n - 1] = {names[n], static_cast<std::uint32_t>(content_of(n))};
    }
  }
  static int content_of(int n) { return n <= 32 ? n - 1 : 32 + n % 32; }
};

// One way of replacing the slot files: before() runs first, untimed for
// the window (the part that changes no slot file), then window().
struct slot_way {
  std::string name;
  std::function<void(int dfd)> before, window;
};

// A temporary per content, as the shared temporaries of publish_batch.
void write_sources(int dfd, const slot_contents& s, char (*source)[32]) {
  for (int c = 0; c < 64; ++c) {
    std::snprintf(source[c], 32, ".bench-src.%d", c);
    const int fd = ::openat(dfd, source[c], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::write(fd, s.contents[c].bytes, s.contents[c].len) < 0) std::perror("write");
    ::close(fd);
  }
}

// Waits for n completions; false when one failed.
// Runs work(t, from, to) on four threads, thread t over slot files [from, to).
template <class Work>
void on_four_ranges(Work work) {
  constexpr int THREADS = 4;
  std::vector<std::thread> team;
  for (int t = 0; t < THREADS; ++t)
    team.emplace_back([&work, t] {
      work(t, t * korvat::SLOT_FILES / THREADS, (t + 1) * korvat::SLOT_FILES / THREADS);
    });
  for (std::thread& member : team) member.join();
}

bool reap(io_uring& ring, unsigned n) {
  bool ok = true;
  io_uring_submit_and_wait(&ring, n);
  for (unsigned got = 0; got < n;) {
    io_uring_cqe* cqe = nullptr;
    if (io_uring_wait_cqe(&ring, &cqe) != 0) return false;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ok = ok && cqe->res >= 0;
      ++seen;
    }
    io_uring_cq_advance(&ring, seen);
    got += seen;
  }
  return ok;
}

std::vector<slot_way> slot_ways(const slot_contents& s, io_uring& ring) {
  static char source[64][32];
  static char temp[korvat::SLOT_FILES][40];
  for (int i = 0; i < korvat::SLOT_FILES; ++i)
    std::snprintf(temp[i], sizeof temp[i], ".bench-tmp.p%d", i);
  auto nothing = [](int) {};
  auto sources = [&s](int dfd) { write_sources(dfd, s, source); };
  auto link_all = [&s](int dfd) {
    write_sources(dfd, s, source);
    for (int i = 0; i < korvat::SLOT_FILES; ++i)
      ::linkat(dfd, source[s.items[i].content], dfd, temp[i], 0);
  };
  static std::unique_ptr<korvat::slot_publication> prepared;
  std::vector<slot_way> ways;
  ways.push_back({"link_rename", nothing, [&s](int dfd) {
                    korvat::publish_batch_at(dfd, s.contents, 64, s.items, korvat::SLOT_FILES);
                  }});
  ways.push_back({"prepared",
                  [](int dfd) {
                    char dir[64];
                    std::snprintf(dir, sizeof dir, "/proc/self/fd/%d", dfd);
                    prepared = std::make_unique<korvat::slot_publication>(dir, AMPS);
                    prepared->prepare();
                  },
                  [](int) {
                    prepared->commit();
                    prepared.reset();
                  }});
  ways.push_back({"uring_chain", sources, [&s, &ring](int dfd) {
                    for (int i = 0; i < korvat::SLOT_FILES; ++i) {
                      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
                      io_uring_prep_linkat(sqe, dfd, source[s.items[i].content], dfd, temp[0], 0);
                      sqe->flags |= IOSQE_IO_LINK;
                      sqe = io_uring_get_sqe(&ring);
                      io_uring_prep_renameat(sqe, dfd, temp[0], dfd, s.items[i].name, 0);
                      if (i + 1 < korvat::SLOT_FILES) sqe->flags |= IOSQE_IO_LINK;
                    }
                    reap(ring, 2 * korvat::SLOT_FILES);
                    for (auto& name : source) ::unlinkat(dfd, name, 0);
                  }});
  ways.push_back({"uring_prepared", link_all, [&s, &ring](int dfd) {
                    for (int i = 0; i < korvat::SLOT_FILES; ++i) {
                      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
                      io_uring_prep_renameat(sqe, dfd, temp[i], dfd, s.items[i].name, 0);
                      if (i + 1 < korvat::SLOT_FILES) sqe->flags |= IOSQE_IO_LINK;
                    }
                    reap(ring, korvat::SLOT_FILES);
                    for (auto& name : source) ::unlinkat(dfd, name, 0);
                  }});
  ways.push_back({"threads_4", sources, [&s](int dfd) {
                    on_four_ranges([&s, dfd](int t, int from, int to) {
                      for (int i = from; i < to; ++i)
                        if (::linkat(dfd, source[s.items[i].content], dfd, temp[t], 0) == 0)
                          ::renameat(dfd, temp[t], dfd, s.items[i].name);
                    });
                    for (auto& name : source) ::unlinkat(dfd, name, 0);
                  }});
  ways.push_back({"prepared_threads_4", link_all, [&s](int dfd) {
                    on_four_ranges([&s, dfd](int, int from, int to) {
                      for (int i = from; i < to; ++i)
                        ::renameat(dfd, temp[i], dfd, s.items[i].name);
                    });
                    for (auto& name : source) ::unlinkat(dfd, name, 0);
                  }});
  ways.push_back({"tmpfile", nothing, [&s](int dfd) {
                    char proc[48];
                    for (int i = 0; i < korvat::SLOT_FILES; ++i) {
                      const korvat::publish_content& c = s.contents[s.items[i].content];
                      const int fd = ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
                      if (fd < 0) continue;
                      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
                      if (::write(fd, c.bytes, c.len) == static_cast<ssize_t>(c.len) &&
                          ::linkat(AT_FDCWD, proc, dfd, temp[0], AT_SYMLINK_FOLLOW) == 0)
                        ::renameat(dfd, temp[0], dfd, s.items[i].name);
                      ::close(fd);
                    }
                  }});
  return ways;
}

// The ways taking turns in every iteration, the first moving on by one each
// iteration, each in a directory of its own already holding the files.
void BM_slot_step(benchmark::State& state) {
  static slot_contents s;
  io_uring ring;
  if (io_uring_queue_init(2 * korvat::SLOT_FILES, &ring, 0) != 0) {
    state.SkipWithError("io_uring_queue_init failed");
    return;
  }
  const std::vector<slot_way> ways = slot_ways(s, ring);
  const std::size_t n = ways.size();
  std::vector<std::unique_ptr<tmpfs_dir>> dirs;
  std::vector<int> fds;
  for (const slot_way& w : ways) {
    dirs.push_back(std::make_unique<tmpfs_dir>(w.name.c_str()));
    fds.push_back(::open(dirs.back()->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.back() < 0) {
      state.SkipWithError("no directory on /dev/shm");
      return;
    }
    korvat::write_slot_files(dirs.back()->path.c_str(), AMPS);
  }
  std::vector<double> window(n, 0.0), cycle(n, 0.0), best(n, 1e300);
  std::size_t first = 0;
  for (auto _ : state) {
    double first_window = 0.0;
    for (std::size_t turn = 0; turn < n; ++turn) {
      const std::size_t v = (first + turn) % n;
      const auto start = clock_type::now();
      ways[v].before(fds[v]);
      const auto opened = clock_type::now();
      ways[v].window(fds[v]);
      const double w = seconds_since(opened);
      window[v] += w;
      cycle[v] += seconds_since(start);
      best[v] = std::min(best[v], w);
      if (v == 0) first_window = w;
    }
    first = (first + 1) % n;
    state.SetIterationTime(first_window);
  }
  for (std::size_t v = 0; v < n; ++v) {
    const std::string& name = ways[v].name;
    const auto runs = static_cast<double>(state.iterations());
    state.counters[name + "_window_ms"] = 1e3 * window[v] / runs;
    state.counters[name + "_cycle_ms"] = 1e3 * cycle[v] / runs;
    if (v == 0) continue;
    state.counters["x_" + name] = window[0] / window[v];
    state.counters["x_" + name + "_best"] = best[0] / best[v];
  }
  for (int fd : fds) ::close(fd);
  io_uring_queue_exit(&ring);
}
BENCHMARK(BM_slot_step)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

// A daemon state publishing into a tmpfs directory of its own: run/ for
// the marker and the state file, slots/ and a bit word.
struct publishing_daemon {
  tmpfs_dir root;
  std::string run, state, marker, bits, slots;
  std::unique_ptr<korvat::daemon_state> d = std::make_unique<korvat::daemon_state>();
  int run_fd = -1;
  explicit publishing_daemon(const char* name)
      : root(name),
        run(root.path + "/run"),
        state(run + "/state"),
        marker(run + "/cycle"),
        bits(root.path + "/d_bits_in"),
        slots(root.path + "/slots") {
    ::mkdir(run.c_str(), 0755);
    ::mkdir(slots.c_str(), 0755);
    d->paths = {run.c_str(), state.c_str(), marker.c_str(), bits.c_str()};
    d->config.slots_dir = slots;
    d->dslot_amps = AMPS;
    run_fd = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~publishing_daemon() {
    if (run_fd >= 0) ::close(run_fd);
  }
};

// The five steps with the slot loop of before (publish_batch), on the same
// helpers as publish_cycle.
void link_rename_cycle(publishing_daemon& p) {
  static slot_contents s;
  korvat::daemon_state& d = *p.d;
  d.marker.published = false;
  ++d.marker.cycle;
  korvat::write_cycle_marker_at(d.marker, p.run_fd, "cycle");
  korvat::publish_batch(p.slots.c_str(), s.contents, 64, s.items, korvat::SLOT_FILES);
  korvat::write_state_file_at({d.step, d.config.genome_fp, d.tick, d.d_bits, &d.dslot_amps,
                               &d.kuramoto, 0.0, 0.0, d.config.OMEGA0},
                              p.run_fd, "state");
  korvat::export_d_bits(d.d_bits, p.bits.c_str());
  d.marker.published = true;
  korvat::write_cycle_marker_at(d.marker, p.run_fd, "cycle");
}

// Times from the marker's rename that says "publishing" to the one that
// says "published", as inotify tells them to a thread that waits for them.
class window_watch {
 public:
  explicit window_watch(std::string dir) : dir_(std::move(dir)), fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir_.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
      ::close(fd_), fd_ = -1;
    if (fd_ >= 0) thread_ = std::thread([this] { watch(); });
  }
  ~window_watch() {
    if (fd_ < 0) return;
    stop_ = true;
    const std::string wake = dir_ + "/.wake";  // an event, so that the thread sees stop_
    ::close(::open(wake.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    thread_.join();
    ::close(fd_);
  }
  window_watch(const window_watch&) = delete;
  window_watch& operator=(const window_watch&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The window of the cycle just published, once its "published" rename
  // has been seen.
  double wait_window() {
    while (done_.load() == taken_) std::this_thread::yield();
    ++taken_;
    return last_.load();
  }

 private:
  void watch() {
    alignas(inotify_event) char buf[4096];
    clock_type::time_point opened{};
    bool open = false;  // "publishing" seen, "published" not yet
    while (!stop_) {
      const ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) break;
      const auto now = clock_type::now();
      for (ssize_t at = 0; at < len;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof *e + e->len);
        if (!(e->mask & IN_MOVED_TO) || e->len == 0 || std::strcmp(e->name, "cycle") != 0) continue;
        if (!open) {
          opened = now, open = true;
          continue;
        }
        open = false;
        last_ = std::chrono::duration<double>(now - opened).count();
        ++done_;
      }
    }
  }
  std::string dir_;
  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> last_{0.0};
  std::atomic<unsigned> done_{0};
  unsigned taken_ = 0;
};

// publish_cycle and the loop of before taking turns; each iteration's time
// is publish_cycle's window, x_link_rename the old window over it.
void BM_publication_window(benchmark::State& state) {
  publishing_daemon now("now"), before("before");
  std::vector<std::unique_ptr<window_watch>> watches;
  for (publishing_daemon* p : {&now, &before}) {
    watches.push_back(std::make_unique<window_watch>(p->run));
    if (!watches.back()->ok() || p->run_fd < 0) {
      state.SkipWithError("no inotify or no directory on /dev/shm");
      return;
    }
  }
  korvat::publish_cycle(*now.d);
  watches[0]->wait_window();
  link_rename_cycle(before);
  watches[1]->wait_window();

  double total[2] = {0, 0}, best[2] = {1e300, 1e300}, cycle[2] = {0, 0};
  int first = 0;
  for (auto _ : state) {
    double mine = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
      const int v = (first + turn) % 2;
      const auto start = clock_type::now();
      if (v == 0)
        korvat::publish_cycle(*now.d);
      else
        link_rename_cycle(before);
      cycle[v] += seconds_since(start);
      const double w = watches[static_cast<std::size_t>(v)]->wait_window();
      total[v] += w;
      best[v] = std::min(best[v], w);
      if (v == 0) mine = w;
    }
    first = 1 - first;
    state.SetIterationTime(mine);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["window_ms"] = 1e3 * total[0] / runs;
  state.counters["cycle_ms"] = 1e3 * cycle[0] / runs;
  state.counters["link_rename_window_ms"] = 1e3 * total[1] / runs;
  state.counters["link_rename_cycle_ms"] = 1e3 * cycle[1] / runs;
  state.counters["x_link_rename"] = total[1] / total[0];
  state.counters["x_link_rename_best"] = best[1] / best[0];
}
BENCHMARK(BM_publication_window)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
