/*
 * Fills f.drive_map for the drive shell, giving each OpenMP worker one block of entries. The
 * overload without a level forwards the active one to the other, which runs make_drive_params once
 * before the parallel region; each worker then hands its block to write_drive_terms.
 */
#include "drive_map/drive_map.h"

#include <omp.h>

#include <cmath>

#include "base/static_share.h"
#include "maths/pi.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "readout/lock_tables.h"

namespace korvat {

drive_params make_drive_params(const lattice_fields& f, const kuramoto_state& k,
                               std::uint32_t genome, std::uint32_t tick) {
  drive_params p{};
  const double omega = omega_tick(tick);
  const double W = (omega + omega) * maths::PI;

  for (int i = 0; i < 16; ++i) {
    p.mode_code[i] = static_cast<std::int32_t>((genome >> (2 * i)) & 3u);
    p.mode_amp[i] = operator_term(p.mode_code[i], omega);
    p.mode_phase[i] = (i * maths::PI) / 8.0 + W;
  }

  // G scales all four feedback amplitudes, so they vanish when kur_R is 0. lock_state is used as
  // an index without a check and must lie within LOCK_K.
  const double G = k.kur_R * LOCK_K[k.lock_state];
  for (int j = 0; j < 4; ++j) {
    p.fb_amp[j] = operator_term(4 + j, omega) * G * std::pow(phi().PHI, -j) * MODE_SCALE;
    p.fb_phase[j] = k.kur_bases[j] * maths::HALF_PI + k.kur_Psi;
  }

  p.scales = trace_scales_of(f);
  return p;
}

void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick) {
  build_drive_map(f, s, k, genome, tick, maths::active_cpu_level());
}

void build_drive_map(lattice_fields& f, const geometry_shells& s, const kuramoto_state& k,
                     std::uint32_t genome, std::uint32_t tick, maths::cpu_level level) {
  const drive_params p = make_drive_params(f, k, genome, tick);
#pragma omp parallel default(none) shared(f, s, p, level)
  {
    // Asked inside the region, since outside it the team size reads as 1.
    const item_range block = static_share(s.n_drive, omp_get_thread_num(), omp_get_num_threads());
    write_drive_terms(f, p, s.drive_shell.get() + block.begin, block.end - block.begin, level);
  }
}

}  // namespace korvat
