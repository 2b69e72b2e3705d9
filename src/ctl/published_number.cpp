/*
 * Formats words and reals as text without consulting the locale.
 */
#include "ctl/published_number.h"

#include <charconv>

namespace korvat::ctl {

std::string hex_word(std::uint32_t w) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string s = "0x00000000";
  // Lowest digit last: for 0x1A, A lands at index 9 and 1 at index 8.
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(9 - i)] = DIGITS[w >> (4 * i) & 0xFu];
  return s;
}

std::string fixed(double x, int decimals) {
  // Room for the 309 integer digits of the largest double plus sign, point and 89 decimals; text
  // that does not fit becomes "?".
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("?");
}

}  // namespace korvat::ctl
