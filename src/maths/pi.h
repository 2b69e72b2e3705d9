// π and its multiples as the doubles nearest them; the only place they are
// written out.
#pragma once

namespace korvat::maths {

inline constexpr double PI = 3.141592653589793;
inline constexpr double HALF_PI = 1.5707963267948966;
inline constexpr double THREE_HALF_PI = 4.71238898038469;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double FOUR_PI = 12.566370614359172;
inline constexpr double INV_TWO_PI = 0.15915494309189535;

}  // namespace korvat::maths
