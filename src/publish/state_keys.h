// The keys of the state file, in the order of its 39 lines. The daemon's
// writer prints them from here and every reader checks them against this
// list; nothing else is shared between the two, so a reader is an
// independent check of what the writer produced. Depends on nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvat {

// Line numbers (from 0) of the state file by key.
enum class state_key : int {
  LATTICE_VERSION,
  REPRESENTATION,
  ZQR_OPERATOR,
  LATTICE_DIMS,
  EFFECTIVE_STATES,
  LATTICE_STEPS,
  LATTICE_GENOME_FP,
  LATTICE_TICK,
  LATTICE_D_BITS,
  LATTICE_SUBSTRATE,
  PHI_COEFF,
  LAMBDA_PHI_TICK,
  OMEGA_TICK,
  Z_TICK,
  ONE_EFF_N0,
  ONE_EFF_N7,
  LOCK_STATE,
  LOCK_K,
  LOCK_DAMP,
  T_SPIN_MAX,
  T_FWD_MAX,
  SQRT_PHI_THRESHOLD,
  OMEGA0,
  KURAMOTO_R,
  KURAMOTO_PSI,
  KURAMOTO_BASE_A,  // then _B, _C, _D
  LATTICE_GLYPH_SYM = KURAMOTO_BASE_A + 4,
  LATTICE_ACTIVE_MODES,
  STRAND_A_L0,  // then STRAND_B_L1 .. STRAND_H_L7
};

inline constexpr std::size_t STATE_LINES = 39;

inline constexpr std::string_view STATE_KEYS[STATE_LINES] = {
    "LATTICE_VERSION",
    "REPRESENTATION",
    "ZQR_OPERATOR",
    "LATTICE_DIMS",
    "EFFECTIVE_STATES",
    "LATTICE_STEPS",
    "LATTICE_GENOME_FP",
    "LATTICE_TICK",
    "LATTICE_D_BITS",
    "LATTICE_SUBSTRATE",
    "PHI_COEFF",
    "LAMBDA_PHI_TICK",
    "OMEGA_TICK",
    "Z_TICK",
    "ONE_EFF_N0",
    "ONE_EFF_N7",
    "LOCK_STATE",
    "LOCK_K",
    "LOCK_DAMP",
    "T_SPIN_MAX",
    "T_FWD_MAX",
    "SQRT_PHI_THRESHOLD",
    "OMEGA0",
    "KURAMOTO_R",
    "KURAMOTO_PSI",
    "KURAMOTO_BASE_A",
    "KURAMOTO_BASE_B",
    "KURAMOTO_BASE_C",
    "KURAMOTO_BASE_D",
    "LATTICE_GLYPH_SYM",
    "LATTICE_ACTIVE_MODES",
    "STRAND_A_L0",
    "STRAND_B_L1",
    "STRAND_C_L2",
    "STRAND_D_L3",
    "STRAND_E_L4",
    "STRAND_F_L5",
    "STRAND_G_L6",
    "STRAND_H_L7",
};

// Index of a key's line; the key k lines after `first` for the numbered runs.
constexpr std::size_t state_line(state_key first, int k = 0) {
  return static_cast<std::size_t>(static_cast<int>(first) + k);
}

static_assert(state_line(state_key::STRAND_A_L0, 7) == STATE_LINES - 1);
static_assert(STATE_KEYS[state_line(state_key::LATTICE_GLYPH_SYM)] == "LATTICE_GLYPH_SYM");

}  // namespace korvat
