#include "driver/cycle_metrics.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "driver/daemon_state.h"
#include "publish/metrics_file.h"
#include "publish/publish_file.h"

#ifndef KORVAT_VERSION
#define KORVAT_VERSION "unknown"
#endif

namespace korvat {

namespace {

#if defined(KORVAT_MATH_SLEEF)
constexpr const char* MATHS_BACKEND = "sleef";
#else
constexpr const char* MATHS_BACKEND = "libm";  // the C library's sine and cosine
#endif

}  // namespace

double metrics_clock(const cycle_metrics& m) {
  if (!m.enabled) return 0.0;
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void start_metrics(daemon_state& d) {
  const std::string& path = d.config.metrics_path;
  d.metrics.enabled = !path.empty();
  if (!d.metrics.enabled) return;
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  remove_stale_temporaries(dir.c_str());
}

void record_publication(cycle_metrics& m, double readout_start, double publication_start,
                        bool slots_ok, bool state_ok, bool bits_ok) {
  m.failed_slots += !slots_ok;
  m.failed_state += !state_ok;
  m.failed_bits += !bits_ok;
  if (!m.enabled) return;
  m.readout_seconds = publication_start - readout_start;
  m.publication_seconds = metrics_clock(m) - publication_start;
}

void publish_metrics(const daemon_state& d) {
  if (!d.metrics.enabled) return;
  const cycle_metrics& m = d.metrics;
  const metrics_snapshot snap{d.writes,
                              d.step,
                              m.wave_steps_seconds,
                              m.readout_seconds,
                              m.publication_seconds,
                              m.failed_slots,
                              m.failed_state,
                              m.failed_bits,
                              d.tick,
                              d.kuramoto.kur_R,
                              d.kuramoto.kur_Psi,
                              d.kuramoto.lock_state,
                              d.d_bits,
                              d.kuramoto.kur_bases,
                              KORVAT_VERSION,
                              MATHS_BACKEND};
  write_metrics_file(snap, d.config.metrics_path.c_str());
}

}  // namespace korvat
