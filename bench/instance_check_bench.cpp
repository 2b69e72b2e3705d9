// What the checks that guard every publication cost a cycle: the instance
// lock's check (the path still leads to our lock; it reopens the state
// directory, whose descriptor the cycle's marker and state file go
// through) and the held metrics directory's check (one stat). Compare with
// BM_default_cycle: a cycle takes hundreds of milliseconds.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "base/held_directory.h"
#include "driver/single_instance.h"

namespace {

void BM_per_cycle_checks(benchmark::State& state) {
  char name[] = "/dev/shm/korvat-checks-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    state.SkipWithError("no directory on /dev/shm");
    return;
  }
  const std::string dir = name;
  korvat::instance_guard guard;
  korvat::held_directory metrics_dir;
  if (korvat::lock_instance(dir.c_str(), guard).lock != korvat::instance_lock::taken ||
      metrics_dir.open(dir) != 0) {
    state.SkipWithError("cannot take the lock");
  } else {
    for (auto _ : state) {
      const korvat::instance_result r = korvat::check_instance(dir.c_str(), guard);
      if (r.lock != korvat::instance_lock::ours) {
        state.SkipWithError("the lock is no longer ours");
        break;
      }
      benchmark::DoNotOptimize(metrics_dir.check());
    }
  }
  for (const int fd : {guard.fd, guard.dir_fd})
    if (fd >= 0) ::close(fd);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_per_cycle_checks)->Unit(benchmark::kMicrosecond);

}  // namespace
