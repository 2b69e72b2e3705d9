// Closed-form golden-ratio functions: the logarithmic phase Λ_φ, the bounded
// oscillation Ω, the correction factor 1_eff and the operator term 𝓛.
// All are pure; every formula is evaluated in doubles in the written order.
#pragma once

#include <cstdint>

namespace korvat {

// Λ_φ(x) = ln(x·ln2/lnφ)/lnφ − 1/(2φ), for x > 0.
double lambda_phi(double x);

// {v} = v − floor(v): in [0, 1) for negative v too.
double frac_part(double v);

// Ω(x) = (1 + sin(π·{Λ_φ(x)}·φ))/2; exactly 0.5 for x ≤ 0.
double omega_phi(double x);

// 1_eff(n, P) = 1 + ln(P)·|cos a| / φ^(n+β), a = π·{Λ_φ(P)}·φ, β = |Ω(P) − ½|.
double one_eff(std::int32_t n, std::int32_t P);

// The real argument standing for a tick: the tick itself, 1.0 for tick 0.
double tick_arg(std::uint32_t tick);

// 𝓛(k, Ω) = PHI_COEFF·√(2^(k+1)·F_k·P_k)·Ω^(k+1)·1_eff(k, P_k), k = 0..7.
double operator_term(std::int32_t k, double omega);

// Per-tick values.
double lambda_tick(std::uint32_t tick);
double omega_tick(std::uint32_t tick);
double z_tick(std::uint32_t tick);  // Ω(tick) − 1

}  // namespace korvat
