// Golden-ratio constants and the two small integer tables behind the
// operator terms. Computed once at start-up, read-only afterwards.
#pragma once

#include <cstdint>

namespace korvat {

struct phi_constants {
  double PHI;        // φ, parsed from its decimal string
  double PHI_INV;    // 1/φ, parsed, not derived (one ULP above 1.0/PHI)
  double ONE_MPHI;   // 1 − 1/φ, parsed, not derived
  double SQRT_PHI;   // √φ, the D-bit threshold
  double PHI_COEFF;  // φ^(−1/φ)
  double LN_PHI;     // ln φ
  double LN2;        // ln 2
};

// Parses the four strings with a correctly rounding conversion, then
// derives PHI_COEFF and LN_PHI; in that order.
phi_constants init_phi_constants();

// The process's constants, initialised on first use by init_phi_constants.
const phi_constants& phi();

inline constexpr std::int32_t prime_tab[8] = {2, 3, 5, 7, 11, 13, 17, 19};
inline constexpr std::int32_t fib_tab[8] = {1, 1, 2, 3, 5, 8, 13, 21};

}  // namespace korvat
