/*
 * Checks the whole shape of a text by hand, then lets std::from_chars convert it where a library
 * conversion is used. The hand check is needed because from_chars alone takes leading zeros and
 * stops quietly at the first character it cannot use. The conversion still has to reach the end of
 * the text, and its error code catches numbers too large for the type.
 */
#include "libread/numbers.h"

#include <charconv>
#include <cmath>

namespace korvat::read {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from i on; returns the index after them.
std::size_t skip_digits(std::string_view t, std::size_t i) {
  while (i < t.size() && is_digit(t[i])) ++i;
  return i;
}

// At most one sign is dropped, so "--nan" is malformed, as is a mixed-case "Nan".
bool non_finite_text(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t == "nan" || t == "inf" || t == "NAN" || t == "INF" || t == "infinity";
}

}  // namespace

number_status read_real(std::string_view t, double& value) {
  if (non_finite_text(t)) return number_status::not_a_number;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t int_start = i;
  i = skip_digits(t, i);
  const std::size_t int_len = i - int_start;
  // "0.5" passes with one integer digit; ".5" has none and "00.5" has two with a leading zero, so
  // both fail.
  if (int_len == 0 || (int_len > 1 && t[int_start] == '0')) return number_status::malformed;
  if (i >= t.size() || t[i] != '.') return number_status::malformed;
  const std::size_t frac_start = ++i;
  i = skip_digits(t, i);
  // "1." stops at frac_start, and "1.5x" stops at index 3 of 4.
  if (i == frac_start || i != t.size()) return number_status::malformed;

  // The printed form of any finite double converts back; a value beyond the
  // range of a double was never printed by the daemon.
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::fixed);
  if (r.ec != std::errc{} || r.ptr != t.data() + t.size() || !std::isfinite(value))
    return number_status::malformed;
  return number_status::ok;
}

number_status read_count(std::string_view t, std::uint64_t& value) {
  if (t.empty() || skip_digits(t, 0) != t.size()) return number_status::malformed;
  if (t.size() > 1 && t[0] == '0') return number_status::malformed;
  // 18446744073709551616 is all digits but one past the range, so from_chars reports an error
  // here.
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value, 10);
  return r.ec == std::errc{} && r.ptr == t.data() + t.size() ? number_status::ok
                                                             : number_status::malformed;
}

number_status read_word(std::string_view t, std::uint32_t& value) {
  if (t.size() != 10 || t[0] != '0' || t[1] != 'x') return number_status::malformed;
  std::uint32_t v = 0;
  for (std::size_t i = 2; i < 10; ++i) {
    const char c = t[i];
    std::uint32_t digit;
    if (is_digit(c))
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return number_status::malformed;
    // Eight digits of four bits fill the word exactly, so no bit is shifted out.
    v = v << 4 | digit;
  }
  // Stored only once all eight digits have passed, so a refused word leaves value alone.
  value = v;
  return number_status::ok;
}

}  // namespace korvat::read
