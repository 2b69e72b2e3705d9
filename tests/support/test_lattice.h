// Lattices for the unit tests: fields allocated with alloc_fields, the
// geometry shells built once per process, seeded random fillings, and
// bit-level comparison of two lattices.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "lattice/fields.h"
#include "lattice/grid.h"
#include "lattice/shells.h"
#include "lattice/wave_step.h"

namespace korvat::test {

// One set of the seven cell fields, allocated zero-filled.
struct lattice {
  lattice() {
    if (!alloc_fields(f)) throw std::bad_alloc();
  }
  lattice_fields f;
};

// A wave step's border snapshot, allocated so that every worker count runs.
inline border_snapshot allocated_border() {
  border_snapshot b;
  if (!alloc_border_snapshot(b)) throw std::bad_alloc();
  return b;
}

// The drive and D-slot shells, built on first use and kept for the process.
inline const geometry_shells& shells() {
  static const geometry_shells s = [] {
    geometry_shells built;
    if (!build_shells(built)) throw std::bad_alloc();
    return built;
  }();
  return s;
}

// A few entries of the real shells, for counts that are no multiple of the
// batch width: drive entries every `stride`-th from the first, and the
// D-slot entries [first, first + n) (a cell's entries follow one another).
inline geometry_shells few_entries(std::uint64_t n_drive, std::uint64_t stride,
                                   std::uint64_t first_dslot, std::uint64_t n_dslot) {
  const geometry_shells& all = shells();
  geometry_shells few;
  few.drive_shell.reset(static_cast<drive_entry*>(std::malloc(n_drive * sizeof(drive_entry) + 1)));
  few.dslot_shell.reset(static_cast<dslot_entry*>(std::malloc(n_dslot * sizeof(dslot_entry) + 1)));
  if (!few.drive_shell || !few.dslot_shell) throw std::bad_alloc();
  for (std::uint64_t e = 0; e < n_drive; ++e) few.drive_shell[e] = all.drive_shell[e * stride];
  for (std::uint64_t e = 0; e < n_dslot; ++e) few.dslot_shell[e] = all.dslot_shell[first_dslot + e];
  few.n_drive = n_drive;
  few.n_dslot = n_dslot;
  return few;
}

// Small, portable generator (splitmix64): the same seed gives the same
// lattice with any standard library.
class rng {
 public:
  explicit rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + unit() * (hi - lo); }

 private:
  std::uint64_t state_;
};

inline constexpr double TWO_PI = 6.283185307179586;

// Every cell gets a phase in [0, 2π), an amplitude in [0, 10] and traces in
// [0, 3); drive_map is random on the drive shell and 0.0 elsewhere, as the
// daemon keeps it; the four maxima are random in [0.05, 4).
inline void fill_random(lattice_fields& f, std::uint64_t seed) {
  rng r(seed);
  for (std::uint32_t i = 0; i < CELLS; ++i) {
    f.theta[i] = r.unit() * TWO_PI;
    f.amp[i] = std::fmin(r.uniform(0.0, 10.000001), 10.0);
    f.t_fwd[i] = static_cast<float>(r.uniform(0.0, 3.0));
    f.t_bwd[i] = static_cast<float>(r.uniform(0.0, 3.0));
    f.t_pace[i] = static_cast<float>(r.uniform(0.0, 3.0));
    f.t_spin[i] = static_cast<float>(r.uniform(0.0, 3.0));
    f.drive_map[i] = 0.0;
  }
  const geometry_shells& s = shells();
  for (std::uint64_t e = 0; e < s.n_drive; ++e)
    f.drive_map[s.drive_shell[e].cell] = r.uniform(-1.0, 1.0);
  f.maxima.fwd = static_cast<float>(r.uniform(0.05, 4.0));
  f.maxima.bwd = static_cast<float>(r.uniform(0.05, 4.0));
  f.maxima.pace = static_cast<float>(r.uniform(0.05, 4.0));
  f.maxima.spin = static_cast<float>(r.uniform(0.05, 4.0));
}

// Not-a-number and infinities in a few cells of every field that the
// readout and the drive map read: each poisoned cell spoils the entries
// that name it and leaves the others alone.
inline void poison(lattice_fields& f, std::uint64_t seed) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const geometry_shells& s = shells();
  rng r(seed);
  auto drive_cell = [&] { return s.drive_shell[r.next() % s.n_drive].cell; };
  auto dslot_cell = [&] { return s.dslot_shell[r.next() % s.n_dslot].cell; };
  for (int k = 0; k < 3; ++k) {
    for (std::uint32_t c : {drive_cell(), dslot_cell()})
      f.theta[c] = k == 0 ? nan : k == 1 ? inf : -inf;
    f.t_fwd[drive_cell()] = std::numeric_limits<float>::infinity();
    f.t_bwd[dslot_cell()] = std::numeric_limits<float>::quiet_NaN();
    f.t_pace[drive_cell()] = -std::numeric_limits<float>::infinity();
    f.t_spin[dslot_cell()] = std::numeric_limits<float>::infinity();
  }
  f.amp[dslot_cell()] = nan;
  f.amp[dslot_cell()] = inf;
}

// All seven fields set to zero, maxima at their load-time 1.0.
inline void clear(lattice_fields& f) {
  std::memset(f.theta.get(), 0, CELLS * sizeof(double));
  std::memset(f.amp.get(), 0, CELLS * sizeof(double));
  std::memset(f.drive_map.get(), 0, CELLS * sizeof(double));
  std::memset(f.t_fwd.get(), 0, CELLS * sizeof(float));
  std::memset(f.t_bwd.get(), 0, CELLS * sizeof(float));
  std::memset(f.t_pace.get(), 0, CELLS * sizeof(float));
  std::memset(f.t_spin.get(), 0, CELLS * sizeof(float));
  f.maxima = {1.0f, 1.0f, 1.0f, 1.0f};
}

inline void copy(const lattice_fields& from, lattice_fields& to) {
  std::memcpy(to.theta.get(), from.theta.get(), CELLS * sizeof(double));
  std::memcpy(to.amp.get(), from.amp.get(), CELLS * sizeof(double));
  std::memcpy(to.drive_map.get(), from.drive_map.get(), CELLS * sizeof(double));
  std::memcpy(to.t_fwd.get(), from.t_fwd.get(), CELLS * sizeof(float));
  std::memcpy(to.t_bwd.get(), from.t_bwd.get(), CELLS * sizeof(float));
  std::memcpy(to.t_pace.get(), from.t_pace.get(), CELLS * sizeof(float));
  std::memcpy(to.t_spin.get(), from.t_spin.get(), CELLS * sizeof(float));
  to.maxima = from.maxima;
}

template <typename T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Same bits, or both NaN. A NaN's sign and payload are the one part of a
// result that two correct compilations of the same formula may disagree
// on: when both operands of + or × are NaNs, the processor returns the
// first operand's, and the compiler may commute the operands of either.
// Which cells are NaN is fixed by IEEE 754 all the same, and a NaN never
// turns back into a number here.
template <typename T>
bool same_value(T a, T b) {
  return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

// "" when both lattices hold the same values everywhere (same bits, NaNs of
// any sign and payload counting as one), else the first field and cell that
// differ, with both values.
inline std::string first_difference(const lattice_fields& a, const lattice_fields& b) {
  auto scan = [](const char* name, const auto* x, const auto* y) -> std::string {
    for (std::uint32_t i = 0; i < CELLS; ++i)
      if (!same_value(x[i], y[i])) {
        const cell_coords c = cell_coordinates(i);
        char msg[200];
        std::snprintf(msg, sizeof msg, "%s differs at cell %u (%d,%d,%d): %.17g vs %.17g", name, i,
                      c.x, c.y, c.z, static_cast<double>(x[i]), static_cast<double>(y[i]));
        return msg;
      }
    return "";
  };
  for (const std::string& d :
       {scan("theta", a.theta.get(), b.theta.get()), scan("amp", a.amp.get(), b.amp.get()),
        scan("drive_map", a.drive_map.get(), b.drive_map.get()),
        scan("t_fwd", a.t_fwd.get(), b.t_fwd.get()), scan("t_bwd", a.t_bwd.get(), b.t_bwd.get()),
        scan("t_pace", a.t_pace.get(), b.t_pace.get()),
        scan("t_spin", a.t_spin.get(), b.t_spin.get())})
    if (!d.empty()) return d;
  return "";
}

// Sets the OpenMP team size for the scope, restoring the previous default.
class thread_count {
 public:
  explicit thread_count(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~thread_count() { omp_set_num_threads(previous_); }
  thread_count(const thread_count&) = delete;
  thread_count& operator=(const thread_count&) = delete;

 private:
  int previous_;
};

}  // namespace korvat::test
