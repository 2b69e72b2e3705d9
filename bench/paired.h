// Several versions of one kernel timed in the same iterations, so that all of
// them see the same machine load: every iteration runs each version once,
// and the version that goes first moves on by one each iteration. The
// benchmark's own time is the first version's (the fast kernel); for every
// other version the counters give
//   <name>_ms      its mean time per run;
//   x_<name>       its total time over the first version's total;
//   x_<name>_best  its fastest run over the first version's fastest (the
//                  steadier ratio on a busy machine).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvat::bench {

struct version {
  std::string name;
  std::function<void()> run;
};

inline void time_versions(benchmark::State& state, const std::vector<version>& versions) {
  using clock = std::chrono::steady_clock;
  const std::size_t n = versions.size();
  std::vector<double> total(n, 0.0), best(n, 1e300), seconds(n, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < n; ++turn) {
      const std::size_t v = (first + turn) % n;
      const auto start = clock::now();
      versions[v].run();
      seconds[v] = std::chrono::duration<double>(clock::now() - start).count();
      total[v] += seconds[v];
      best[v] = std::min(best[v], seconds[v]);
    }
    first = (first + 1) % n;
    state.SetIterationTime(seconds[0]);
  }
  const auto runs = static_cast<double>(state.iterations());
  for (std::size_t v = 1; v < n; ++v) {
    const std::string& name = versions[v].name;
    state.counters[name + "_ms"] = 1e3 * total[v] / runs;
    state.counters["x_" + name] = total[v] / total[0];
    state.counters["x_" + name + "_best"] = best[v] / best[0];
  }
}

}  // namespace korvat::bench
