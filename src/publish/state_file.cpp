/*
 * Turns one cycle's snapshot into the key=value text of the state file and hands it to the publish
 * layer, either by path or into a directory held open. Both writers format into a stack buffer
 * first and differ only in how the target is named. The order of the rows in format_state_file is
 * the order of the lines in the file.
 */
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
  // Each comparison adds 0 or 1. It is strict, so a slot equal to the threshold is not counted,
  // nor is a NaN.
  for (const double v : dslot_amps) count += v > phi().SQRT_PHI;
  return count;
}

const char* glyph_name(int modes) {
  // Each name is a whole literal, so its data() ends in a NUL.
  const auto name = [](std::size_t g) { return GLYPH_NAMES[g].data(); };
  // Bounds are inclusive and tested in ascending order: 7 gives "2-fold", 8 gives "3-fold", 26 and
  // above "8-fold".
  if (modes <= 2) return name(0);   // "void"
  if (modes <= 7) return name(1);   // "2-fold"
  if (modes <= 13) return name(2);  // "3-fold"
  if (modes <= 19) return name(3);  // "4-fold"
  if (modes <= 25) return name(4);  // "6-fold"
  return name(5);                   // "8-fold"
}

std::size_t format_state_file(const state_snapshot& s, char* buf, std::size_t size) {
  // Both pointers are dereferenced unchecked, so they must be set and stay valid during the call.
  const kuramoto_state& k = *s.kuramoto;
  const slot_vector& amps = *s.dslot_amps;
  const int modes = active_modes(amps);
  const posix_numbers posix;

  key_value_lines out{buf, size};
  // A row: its key and its form from STATE_ROWS, checked by printf against
  // the value; RUN_ROW(first, i, ...) is line i of the numbered run from first.
#define ROW(name, ...)                        \
  out.line(state_row_of(state_key::name).key, \
           state_row_of(state_key::name).form __VA_OPT__(, ) __VA_ARGS__)
// The key moves with i but the form stays that of first, so a run's lines must share one value
// type: KURAMOTO_BASE_A with i = 2 prints under KURAMOTO_BASE_C.
#define RUN_ROW(first, i, ...)                                                                   \
  out.line(STATE_ROWS[state_line(state_key::first, i)].key, state_row_of(state_key::first).form, \
           __VA_ARGS__)
  ROW(LATTICE_VERSION);
  ROW(REPRESENTATION);
  ROW(ZQR_OPERATOR);
  ROW(LATTICE_DIMS, GRID, GRID, GRID, GRID);
  ROW(EFFECTIVE_STATES, 67108864ULL);
  ROW(LATTICE_STEPS, static_cast<unsigned long long>(s.step));
  ROW(LATTICE_GENOME_FP, s.genome_fp);
  ROW(LATTICE_TICK, s.tick);
  ROW(LATTICE_D_BITS, s.d_bits);
  ROW(LATTICE_SUBSTRATE);
  ROW(PHI_COEFF, phi().PHI_COEFF);
  ROW(LAMBDA_PHI_TICK, lambda_tick(s.tick));
  ROW(OMEGA_TICK, omega_tick(s.tick));
  ROW(Z_TICK, z_tick(s.tick));
  ROW(ONE_EFF_N0, one_eff(0, prime_tab[0]));
  ROW(ONE_EFF_N7, one_eff(7, prime_tab[7]));
  ROW(LOCK_STATE, lock_state_name(k.lock_state));
  // lock_state indexes the tables directly and must be within their range.
  ROW(LOCK_K, LOCK_K[k.lock_state]);
  ROW(LOCK_DAMP, LOCK_DAMP[k.lock_state]);
  ROW(T_SPIN_MAX, static_cast<double>(s.t_spin_max));
  ROW(T_FWD_MAX, static_cast<double>(s.t_fwd_max));
  ROW(SQRT_PHI_THRESHOLD, phi().SQRT_PHI);
  ROW(OMEGA0, s.OMEGA0);
  ROW(KURAMOTO_R, k.kur_R);
  ROW(KURAMOTO_PSI, k.kur_Psi);
  for (int b = 0; b < 4; ++b) RUN_ROW(KURAMOTO_BASE_A, b, base_letter(k.kur_bases[b]));
  ROW(LATTICE_GLYPH_SYM, glyph_name(modes));
  ROW(LATTICE_ACTIVE_MODES, modes);
  // Every fourth slot is printed, from amps[0] to amps[28].
  for (int i = 0; i < 8; ++i) RUN_ROW(STRAND_A_L0, i, amps[static_cast<std::size_t>(4 * i)]);
#undef ROW
#undef RUN_ROW
  return out.size();
}

publish_outcome write_state_file(const state_snapshot& s, const char* path) {
  char text[STATE_FILE_MAX];
  // text is filled before publish_file's body runs, whichever argument is evaluated first.
  return publish_file(path, text, format_state_file(s, text, sizeof text));
}

publish_outcome write_state_file_at(const state_snapshot& s, int dir_fd, const char* name) {
  char text[STATE_FILE_MAX];
  // dir_fd stays open and remains the caller's to close.
  return publish_file_at(dir_fd, name, text, format_state_file(s, text, sizeof text));
}

}  // namespace korvat
