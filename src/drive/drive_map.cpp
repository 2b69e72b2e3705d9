/*
 * Computes a value for every entry of the drive shell and stores it in f.drive_map.
 * build_drive_map first folds the genome, tick and Kuramoto state into one drive_params, then its
 * threads call drive_term per entry and only read those parameters.
 */
#include "drive/drive_map.h"

#include <cmath>

#include "maths/trig.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "readout/lock_tables.h"
#include "maths/pi.h"

namespace korvat {

drive_params make_drive_params(const lattice_fields& f, const kuramoto_state& k,
                               std::uint32_t genome, std::uint32_t tick) {
  drive_params p{};
  const double omega = omega_tick(tick);
  const double W = (omega + omega) * maths::PI;

  for (int i = 0; i < 16; ++i) {
    // Two bits per mode, lowest first: a genome whose low byte is 0xE4 gives modes 0 to 3 the
    // codes 0, 1, 2 and 3.
    p.mode_code[i] = static_cast<std::int32_t>((genome >> (2 * i)) & 3u);
    p.mode_amp[i] = operator_term(p.mode_code[i], omega);
    p.mode_phase[i] = (i * maths::PI) / 8.0 + W;
  }

  const double G = k.kur_R * LOCK_K[k.lock_state];
  for (int j = 0; j < 4; ++j) {
    p.fb_amp[j] = operator_term(4 + j, omega) * G * std::pow(phi().PHI, -j) * 0.15;
    p.fb_phase[j] = k.kur_bases[j] * maths::HALF_PI + k.kur_Psi;
  }

  p.scales = trace_scales_of(f);
  return p;
}

double drive_term(const lattice_fields& f, const drive_params& p, const drive_entry& e) {
  const double L = local_phase(f, p.scales, e.cell, e.azimuth, e.polar);
  double S = 0.0;
  // A mode with code 0 has its argument multiplied to zero, so it adds the same amount for every
  // finite L.
  for (int i = 0; i < 16; ++i)
    S += maths::cos((L - p.mode_phase[i]) * p.mode_code[i]) * p.mode_amp[i] * 0.15;
  for (int j = 0; j < 4; ++j) S += maths::cos((4 + j) * L - p.fb_phase[j]) * p.fb_amp[j];
  return S * static_cast<double>(e.weight);
}

void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick) {
  const drive_params p = make_drive_params(f, k, genome, tick);
  const auto n = static_cast<std::int64_t>(s.n_drive);
#pragma omp parallel for schedule(static) default(none) shared(f, s, p, n)
  for (std::int64_t e = 0; e < n; ++e) {
    // Iterations write to separate places only as long as no cell occurs twice in the shell.
    const drive_entry& entry = s.drive_shell[e];
    f.drive_map[entry.cell] = drive_term(f, p, entry);
  }
}

}  // namespace korvat
