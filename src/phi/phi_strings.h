// Decimal strings from which the golden-ratio constants are parsed.
#pragma once

namespace korvat {

inline constexpr int PHI_STRING_LENGTH = 291;

extern const char phi_str[];
extern const char phi_inv_str[];
extern const char one_mphi_str[];
extern const char sqrt_phi_str[];

}  // namespace korvat
