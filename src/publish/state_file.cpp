#include "publish/state_file.h"

#include "lattice/grid.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "publish/key_value_lines.h"
#include "publish/posix_numbers.h"
#include "publish/protocol.h"
#include "publish/publish_file.h"
#include "readout/lock_tables.h"

namespace korvat {

int active_modes(const slot_vector& dslot_amps) {
  int count = 0;
  for (const double v : dslot_amps) count += v > phi().SQRT_PHI;
  return count;
}

const char* glyph_name(int modes) {
  // Each name is a whole literal, so its data() ends in a NUL.
  const auto name = [](std::size_t g) { return GLYPH_NAMES[g].data(); };
  if (modes <= 2) return name(0);   // "void"
  if (modes <= 7) return name(1);   // "2-fold"
  if (modes <= 13) return name(2);  // "3-fold"
  if (modes <= 19) return name(3);  // "4-fold"
  if (modes <= 25) return name(4);  // "6-fold"
  return name(5);                   // "8-fold"
}

std::size_t format_state_file(const state_snapshot& s, char* buf, std::size_t size) {
  const kuramoto_state& k = *s.kuramoto;
  const slot_vector& amps = *s.dslot_amps;
  const int modes = active_modes(amps);
  const posix_numbers posix;

  key_value_lines out{buf, size};
  using K = state_key;
  const auto L = [](state_key key, int i = 0) { return STATE_KEYS[state_line(key, i)]; };
  out.line(L(K::LATTICE_VERSION), "Kuramoto-Wave-ZQR");
  out.line(L(K::REPRESENTATION), "(theta,amp) per cell — S1 x R+");
  out.line(L(K::ZQR_OPERATOR), "L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff");
  out.line(L(K::LATTICE_DIMS), "%dx%dx%d+T%d", GRID, GRID, GRID, GRID);
  out.line(L(K::EFFECTIVE_STATES), "%llu", 67108864ULL);
  out.line(L(K::LATTICE_STEPS), "%llu", static_cast<unsigned long long>(s.step));
  out.line(L(K::LATTICE_GENOME_FP), WORD_FORMAT, s.genome_fp);
  out.line(L(K::LATTICE_TICK), WORD_FORMAT, s.tick);
  out.line(L(K::LATTICE_D_BITS), WORD_FORMAT, s.d_bits);
  out.line(L(K::LATTICE_SUBSTRATE), "kuramoto_wave_zqr");
  out.line(L(K::PHI_COEFF), "%.16f", phi().PHI_COEFF);
  out.line(L(K::LAMBDA_PHI_TICK), "%.8f", lambda_tick(s.tick));
  out.line(L(K::OMEGA_TICK), "%.8f", omega_tick(s.tick));
  out.line(L(K::Z_TICK), "%.8f", z_tick(s.tick));
  out.line(L(K::ONE_EFF_N0), "%.8f", one_eff(0, prime_tab[0]));
  out.line(L(K::ONE_EFF_N7), "%.8f", one_eff(7, prime_tab[7]));
  out.line(L(K::LOCK_STATE), "%s", lock_state_name(k.lock_state));
  out.line(L(K::LOCK_K), "%.4f", LOCK_K[k.lock_state]);
  out.line(L(K::LOCK_DAMP), "%.4f", LOCK_DAMP[k.lock_state]);
  out.line(L(K::T_SPIN_MAX), "%.6f", static_cast<double>(s.t_spin_max));
  out.line(L(K::T_FWD_MAX), "%.6f", static_cast<double>(s.t_fwd_max));
  out.line(L(K::SQRT_PHI_THRESHOLD), "%.16f", phi().SQRT_PHI);
  out.line(L(K::OMEGA0), "%.6f", s.OMEGA0);
  out.line(L(K::KURAMOTO_R), "%.8f", k.kur_R);
  out.line(L(K::KURAMOTO_PSI), "%.8f", k.kur_Psi);
  for (int b = 0; b < 4; ++b) out.line(L(K::KURAMOTO_BASE_A, b), "%s", base_letter(k.kur_bases[b]));
  out.line(L(K::LATTICE_GLYPH_SYM), "%s", glyph_name(modes));
  out.line(L(K::LATTICE_ACTIVE_MODES), "%d", modes);
  for (int i = 0; i < 8; ++i)
    out.line(L(K::STRAND_A_L0, i), "%.8f", amps[static_cast<std::size_t>(4 * i)]);
  return out.size();
}

publish_outcome write_state_file(const state_snapshot& s, const char* path) {
  char text[STATE_FILE_MAX];
  return publish_file(path, text, format_state_file(s, text, sizeof text));
}

publish_outcome write_state_file_at(const state_snapshot& s, int dir_fd, const char* name) {
  char text[STATE_FILE_MAX];
  return publish_file_at(dir_fd, name, text, format_state_file(s, text, sizeof text));
}

}  // namespace korvat
