#include "phi/phi_constants.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "phi/phi_strings.h"

namespace korvat {

namespace {

// Correctly rounded, and independent of the process locale (strtod would
// stop at the full stop under a locale with a decimal comma).
double parse(const char* s) {
  double v = 0.0;
  std::from_chars(s, s + std::strlen(s), v);
  return v;
}

}  // namespace

phi_constants init_phi_constants() {
  phi_constants k{};
  k.PHI = parse(phi_str);
  k.PHI_INV = parse(phi_inv_str);
  k.ONE_MPHI = parse(one_mphi_str);
  k.SQRT_PHI = parse(sqrt_phi_str);
  k.PHI_COEFF = std::pow(k.PHI, -k.PHI_INV);
  k.LN_PHI = std::log(k.PHI);
  k.LN2 = 0.6931471805599453;
  return k;
}

const phi_constants& phi() {
  static const phi_constants constants = init_phi_constants();
  return constants;
}

}  // namespace korvat
