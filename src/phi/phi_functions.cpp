/*
 * Evaluates golden-ratio formulas in layers: lambda_phi sets the sine's angle in omega_phi and
 * one_eff, and operator_term scales by one_eff.
 */
#include "phi/phi_functions.h"

#include <cmath>

#include "maths/pi.h"
#include "phi/phi_constants.h"

namespace korvat {

// Zero gives −inf and negative x NaN; omega_phi returns before calling it for both.
double lambda_phi(double x) {
  const phi_constants& k = phi();
  const double a = x * k.LN2;
  const double b = a / k.LN_PHI;
  const double c = std::log(b);
  return c / k.LN_PHI - 0.5 * k.PHI_INV;
}

double frac_part(double v) { return v - std::floor(v); }

double omega_phi(double x) {
  if (x <= 0.0) return 0.5;
  const double f = frac_part(lambda_phi(x));
  const double s = std::sin((f * maths::PI) * phi().PHI);
  return (s + 1.0) * 0.5;
}

// Gets β from the same angle a as the cosine, without calling omega_phi.
double one_eff(std::int32_t n, std::int32_t P) {
  const phi_constants& k = phi();
  const double p = static_cast<double>(P);
  const double f = frac_part(lambda_phi(p));
  const double a = (f * maths::PI) * k.PHI;
  const double beta = std::fabs((std::sin(a) + 1.0) * 0.5 - 0.5);
  const double c = std::cos(a);
  const double delta = std::log(p) * std::fabs(c) / std::pow(k.PHI, static_cast<double>(n) + beta);
  return 1.0 + delta;
}

// Tick 0 would send lambda_tick to −inf; it shares tick 1's values instead.
double tick_arg(std::uint32_t tick) { return tick == 0 ? 1.0 : static_cast<double>(tick); }

// For k = 2 the root is √(2³·2·5) = √80, and omega is cubed.
double operator_term(std::int32_t k, double omega) {
  const double root = std::sqrt((std::pow(2.0, k + 1) * fib_tab[k]) * prime_tab[k]);
  return phi().PHI_COEFF * root * std::pow(omega, k + 1) * one_eff(k, prime_tab[k]);
}

double lambda_tick(std::uint32_t tick) { return lambda_phi(tick_arg(tick)); }
double omega_tick(std::uint32_t tick) { return omega_phi(tick_arg(tick)); }
// In [−1, 0], since Ω lies in [0, 1].
double z_tick(std::uint32_t tick) { return omega_tick(tick) - 1.0; }

}  // namespace korvat
