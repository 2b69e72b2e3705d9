#include "phi/phi_constants.h"

#include <cmath>
#include <cstdlib>

#include "phi/phi_strings.h"

namespace korvat {

phi_constants init_phi_constants() {
  phi_constants k{};
  k.PHI = std::strtod(phi_str, nullptr);
  k.PHI_INV = std::strtod(phi_inv_str, nullptr);
  k.ONE_MPHI = std::strtod(one_mphi_str, nullptr);
  k.SQRT_PHI = std::strtod(sqrt_phi_str, nullptr);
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
