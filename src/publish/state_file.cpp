#include "publish/state_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "lattice/grid.h"
#include "phi/phi_constants.h"
#include "phi/phi_functions.h"
#include "publish/posix_numbers.h"
#include "publish/publish_file.h"
#include "readout/lock_tables.h"

namespace korvat {

namespace {

// Appends formatted lines to a fixed buffer; the file is never written cut
// short, because the buffer holds the 39 lines even with every number at
// its widest (one "%.16f" of a double is under 330 bytes).
struct line_buffer {
  char* data;
  std::size_t size;
  std::size_t len = 0;

  [[gnu::format(printf, 2, 3)]] void append(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(data + len, size - len, fmt, args);
    va_end(args);
    if (n > 0) len = std::min(len + static_cast<std::size_t>(n), size - 1);
  }
};

}  // namespace

int active_modes(const double dslot_amps[32]) {
  int count = 0;
  for (int k = 0; k < 32; ++k) count += dslot_amps[k] > phi().SQRT_PHI;
  return count;
}

const char* glyph_name(int modes) {
  if (modes <= 2) return "void";
  if (modes <= 7) return "2-fold";
  if (modes <= 13) return "3-fold";
  if (modes <= 19) return "4-fold";
  if (modes <= 25) return "6-fold";
  return "8-fold";
}

std::size_t format_state_file(const state_snapshot& s, char* buf, std::size_t size) {
  const kuramoto_state& k = *s.kuramoto;
  const int modes = active_modes(s.dslot_amps);
  const posix_numbers posix;

  line_buffer out{buf, size};
  out.append("LATTICE_VERSION=Kuramoto-Wave-ZQR\n");
  out.append("REPRESENTATION=(theta,amp) per cell — S1 x R+\n");
  out.append("ZQR_OPERATOR=L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff\n");
  out.append("LATTICE_DIMS=%dx%dx%d+T%d\n", GRID, GRID, GRID, GRID);
  out.append("EFFECTIVE_STATES=%llu\n", 67108864ULL);
  out.append("LATTICE_STEPS=%llu\n", static_cast<unsigned long long>(s.step));
  out.append("LATTICE_GENOME_FP=0x%08X\n", s.genome_fp);
  out.append("LATTICE_TICK=0x%08X\n", s.tick);
  out.append("LATTICE_D_BITS=0x%08X\n", s.d_bits);
  out.append("LATTICE_SUBSTRATE=kuramoto_wave_zqr\n");
  out.append("PHI_COEFF=%.16f\n", phi().PHI_COEFF);
  out.append("LAMBDA_PHI_TICK=%.8f\n", lambda_tick(s.tick));
  out.append("OMEGA_TICK=%.8f\n", omega_tick(s.tick));
  out.append("Z_TICK=%.8f\n", z_tick(s.tick));
  out.append("ONE_EFF_N0=%.8f\n", one_eff(0, prime_tab[0]));
  out.append("ONE_EFF_N7=%.8f\n", one_eff(7, prime_tab[7]));
  out.append("LOCK_STATE=%s\n", lock_state_name(k.lock_state));
  out.append("LOCK_K=%.4f\n", LOCK_K[k.lock_state]);
  out.append("LOCK_DAMP=%.4f\n", LOCK_DAMP[k.lock_state]);
  out.append("T_SPIN_MAX=%.6f\n", static_cast<double>(s.t_spin_max));
  out.append("T_FWD_MAX=%.6f\n", static_cast<double>(s.t_fwd_max));
  out.append("SQRT_PHI_THRESHOLD=%.16f\n", phi().SQRT_PHI);
  out.append("OMEGA0=%.6f\n", s.OMEGA0);
  out.append("KURAMOTO_R=%.8f\n", k.kur_R);
  out.append("KURAMOTO_PSI=%.8f\n", k.kur_Psi);
  for (int b = 0; b < 4; ++b)
    out.append("KURAMOTO_BASE_%c=%s\n", 'A' + b, base_letter(k.kur_bases[b]));
  out.append("LATTICE_GLYPH_SYM=%s\n", glyph_name(modes));
  out.append("LATTICE_ACTIVE_MODES=%d\n", modes);
  for (int i = 0; i < 8; ++i)
    out.append("STRAND_%c_L%d=%.8f\n", 'A' + i, i, s.dslot_amps[4 * i]);
  return out.len;
}

void write_state_file(const state_snapshot& s, const char* path) {
  char text[STATE_FILE_MAX];
  publish_file(path, text, format_state_file(s, text, sizeof text));
}

}  // namespace korvat
