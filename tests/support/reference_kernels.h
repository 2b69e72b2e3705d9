// Plain scalar versions of the three lattice kernels (wave step, slot
// readout, drive map), written straight from their definitions with no
// regard for speed. The optimised kernels must match them bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "maths/trig.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "readout/kuramoto.h"
#include "readout/lock_tables.h"

namespace korvat::reference {

// Where the straightforward kernels take sine and cosine from: this build's
// maths module, unless a caller names another source (the benchmarks also
// run them on the C library's own functions, as the first daemon did).
struct build_trig {
  static void sin_cos(double x, double* s, double* c) { maths::sin_cos(x, s, c); }
  static double cos(double x) { return maths::cos(x); }
};

inline constexpr int EDGE = 64;
inline constexpr int ROW_COUNT = 4096;
inline constexpr std::uint32_t CELL_COUNT = 262144;
inline constexpr double PI = 3.141592653589793;
inline constexpr double HALF_PI = 1.5707963267948966;

inline bool active(int x, int y, int z) {
  auto face = [](int v) { return v == 0 || v == EDGE - 1; };
  const int dx = x - 32, dy = y - 32, dz = z - 32;
  return !face(x) && !face(y) && !face(z) && dx * dx + dy * dy + dz * dz < 900;
}

// Rows [begin, end) of worker t of P: with q = 4096 div P and m = 4096 mod P
// the first m workers take q + 1 rows, the others q, one run after another.
struct rows {
  int begin, end;
};
inline rows worker_rows(int t, int P) {
  const int q = ROW_COUNT / P, m = ROW_COUNT % P;
  const int begin = t < m ? t * (q + 1) : t * q + m;
  return {begin, begin + (t < m ? q + 1 : q)};
}

// Maxima of one step, as the caller's argument block holds them afterwards.
struct step_maxima {
  float spin, pace, bwd, fwd;
};

// Copies of theta and amp taken before a step: a y±1 or z±1 neighbour whose
// row belongs to another worker contributes its value from here.
struct pre_step {
  std::vector<double> theta, amp;
  explicit pre_step(const lattice_fields& f) { take(f); }
  void take(const lattice_fields& f) {
    theta.assign(f.theta.get(), f.theta.get() + CELL_COUNT);
    amp.assign(f.amp.get(), f.amp.get() + CELL_COUNT);
  }
};

// Worker t of `workers` sweeps its own rows in place, rows ascending and x
// ascending (a Gauss–Seidel sweep in ascending cell index); a neighbour in
// another worker's rows is read from `before`. Returns the worker's private
// maxima, which start at −infinity. Workers write disjoint rows and read
// other workers' rows only from `before`, so they may run in any order or
// at the same time.
template <typename Trig = build_trig>
step_maxima wave_step_worker(lattice_fields& f, const pre_step& before, double drive_gain,
                             double damping, double omega0, int t, int workers) {
  constexpr double K = 0.019599999999999996;
  const double phi_inv = phi().PHI_INV, one_mphi = phi().ONE_MPHI;
  const int offsets[6] = {1, -1, EDGE, -EDGE, EDGE * EDGE, -EDGE * EDGE};
  const rows share = worker_rows(t, workers);
  const float minus_inf = -std::numeric_limits<float>::infinity();
  step_maxima mine{minus_inf, minus_inf, minus_inf, minus_inf};
  for (int row = share.begin; row < share.end; ++row) {
    const int y = row % EDGE, z = row / EDGE;
    for (int x = 0; x < EDGE; ++x) {
      const std::uint32_t i = static_cast<std::uint32_t>(row * EDGE + x);
      if (!active(x, y, z)) {
        f.theta[i] = f.amp[i] = 0.0;
        f.t_fwd[i] = f.t_bwd[i] = f.t_pace[i] = f.t_spin[i] = 0.0f;
        continue;
      }
      const double th = f.theta[i], A = f.amp[i];
      double U = 0.0, V = 0.0;
      for (int n = 0; n < 6; ++n) {
        const std::uint32_t j = i + offsets[n];
        const int jrow = static_cast<int>(j) / EDGE;
        const bool own = share.begin <= jrow && jrow < share.end;
        const double th_j = own ? f.theta[j] : before.theta[j];
        const double A_j = own ? f.amp[j] : before.amp[j];
        double s, c;
        Trig::sin_cos(th_j - th, &s, &c);
        U = U + A_j * c;
        V = V + A_j * s;
      }
      const double a = (U * K - damping * A) + drive_gain * f.drive_map[i];
      const double w = (V * K) / (A >= 1e-9 ? A : 1e-9) + omega0;
      double A_new = A + 0.4 * a;
      if (A_new < 0.0)
        A_new = 0.0;
      else if (A_new > 10.0)
        A_new = 10.0;
      const double th_new = std::fmod((0.4 * w + th) + 62831.853071795864, 6.283185307179586);
      f.amp[i] = A_new;
      f.theta[i] = th_new;

      const double fo = f.t_fwd[i], bo = f.t_bwd[i], so = f.t_spin[i];
      const float fn = static_cast<float>(fo * phi_inv + A_new * one_mphi);
      const double rate = static_cast<double>(static_cast<float>(std::fabs(a)));
      const float bn_ = static_cast<float>(rate * one_mphi + bo * phi_inv);
      const float sn = static_cast<float>(so * phi_inv + std::fabs(w) * one_mphi);
      const float pn = fn / (bn_ + 1e-7f);
      f.t_fwd[i] = fn;
      f.t_bwd[i] = bn_;
      f.t_spin[i] = sn;
      f.t_pace[i] = pn;
      if (sn > mine.spin) mine.spin = sn;
      if (pn > mine.pace) mine.pace = pn;
      if (bn_ > mine.bwd) mine.bwd = bn_;
      if (fn > mine.fwd) mine.fwd = fn;
    }
  }
  return mine;
}

// Folds a worker's maxima into the step's: the block keeps its own value
// where it is greater.
inline void fold_maxima(step_maxima& block, const step_maxima& mine) {
  if (!(block.spin > mine.spin)) block.spin = mine.spin;
  if (!(block.pace > mine.pace)) block.pace = mine.pace;
  if (!(block.bwd > mine.bwd)) block.bwd = mine.bwd;
  if (!(block.fwd > mine.fwd)) block.fwd = mine.fwd;
}

// One wave step as `workers` workers perform it, run one after the other.
// Returns the maxima as the caller's argument block holds them afterwards.
inline step_maxima wave_step(lattice_fields& f, double drive_gain, double damping, double omega0,
                             int workers) {
  constexpr float FLOOR = 1e-9f;
  const pre_step before(f);
  step_maxima block{FLOOR, FLOOR, FLOOR, FLOOR};
  for (int t = 0; t < workers; ++t)
    fold_maxima(block, wave_step_worker(f, before, drive_gain, damping, omega0, t, workers));
  return block;
}

// Reciprocal of a lattice maximum in 32 bits; 1.0 at or below the 32-bit
// 1e-9, and for NaN.
inline float scale_of(float max) { return max > 1e-9f ? 1.0f / max : 1.0f; }

struct scales {
  float fwd, bwd, pace, spin;
};
inline scales scales_of(const lattice_fields& f) {
  return {scale_of(f.maxima.fwd), scale_of(f.maxima.bwd), scale_of(f.maxima.pace),
          scale_of(f.maxima.spin)};
}

// Local phase of a shell entry, summed left to right.
inline double local_phase(const lattice_fields& f, const scales& sc, std::uint32_t c, float az,
                          float po) {
  const double angles = static_cast<double>(az) + static_cast<double>(po);
  const double tf = static_cast<double>(sc.fwd * f.t_fwd[c]) * HALF_PI;
  const double tb = static_cast<double>(sc.bwd * f.t_bwd[c]) * HALF_PI;
  const double tp = static_cast<double>(sc.pace * f.t_pace[c]) * HALF_PI;
  const double ts = static_cast<double>(sc.spin * f.t_spin[c]) * HALF_PI;
  double L = (f.theta[c] * 0.15915494309189535) * HALF_PI;
  L = L + angles;
  L = L + tf;
  L = L + tb;
  L = L + tp;
  L = L + ts;
  return L;
}

// Slot readout as `workers` workers perform it: contiguous blocks of entries
// (the first n mod T workers one entry more), a row of 32 sums and counts
// per worker, merged in worker order. The blocks are shared out over the
// runtime's threads; each writes only its own row.
template <typename Trig = build_trig>
void readout(const lattice_fields& f, const geometry_shells& s, int workers, double out[SLOTS]) {
  const scales sc = scales_of(f);
  std::vector<double> sums(static_cast<std::size_t>(workers) * SLOTS, 0.0);
  std::vector<std::int64_t> counts(static_cast<std::size_t>(workers) * SLOTS, 0);
  const std::uint64_t n = s.n_dslot, T = static_cast<std::uint64_t>(workers);
  const std::uint64_t q = n / T, r = n % T;
#pragma omp parallel for schedule(static)
  for (std::uint64_t w = 0; w < T; ++w) {
    const std::uint64_t begin = w < r ? w * (q + 1) : w * q + r;
    const std::uint64_t end = begin + (w < r ? q + 1 : q);
    for (std::uint64_t e = begin; e < end; ++e) {
      const dslot_entry& d = s.dslot_shell[e];
      const double L = local_phase(f, sc, d.cell, d.azimuth, d.polar);
      const int h = d.slot / 4;
      const double v = (std::fabs(Trig::cos(static_cast<double>(h) * L)) + 0.1) * f.amp[d.cell];
      sums[w * SLOTS + d.slot] = sums[w * SLOTS + d.slot] + v;
      counts[w * SLOTS + d.slot] += 1;
    }
  }
  for (int k = 0; k < SLOTS; ++k) {
    double S = 0.0;
    std::int64_t N = 0;
    for (std::uint64_t w = 0; w < T; ++w) {
      S = S + sums[w * SLOTS + k];
      N += counts[w * SLOTS + k];
    }
    out[k] = N > 0 ? S / static_cast<double>(N) : 0.0;
  }
}

// Drive map: 16 genome modes and 4 feedback modes of the local phase of every
// drive-shell entry, times the entry's weight. Entries are independent, so
// the worker count does not enter; they are shared out over the runtime's
// threads.
template <typename Trig = build_trig>
void drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
               std::uint32_t genome, std::uint32_t tick) {
  const double omega = omega_phi(tick_arg(tick));
  const double W = (omega + omega) * PI;
  double code[16], amp[16], phase[16];
  for (int i = 0; i < 16; ++i) {
    const int m = static_cast<int>((genome >> (2 * i)) & 3u);
    code[i] = m;
    amp[i] = operator_term(m, omega);
    phase[i] = (i * PI) / 8.0 + W;
  }
  const double G = k.kur_R * LOCK_K[k.lock_state];
  double fb_amp[4], fb_phase[4];
  for (int j = 0; j < 4; ++j) {
    fb_amp[j] = ((operator_term(4 + j, omega) * G) * std::pow(phi().PHI, -j)) * 0.15;
    fb_phase[j] = k.kur_bases[j] * HALF_PI + k.kur_Psi;
  }
  const scales sc = scales_of(f);
#pragma omp parallel for schedule(static)
  for (std::uint64_t e = 0; e < s.n_drive; ++e) {
    const drive_entry& d = s.drive_shell[e];
    const double L = local_phase(f, sc, d.cell, d.azimuth, d.polar);
    double S = 0.0;
    for (int i = 0; i < 16; ++i) S = S + (Trig::cos((L - phase[i]) * code[i]) * amp[i]) * 0.15;
    for (int j = 0; j < 4; ++j) S = S + Trig::cos((4 + j) * L - fb_phase[j]) * fb_amp[j];
    f.drive_map[d.cell] = S * static_cast<double>(d.weight);
  }
}

}  // namespace korvat::reference
