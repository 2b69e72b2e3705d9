// The four decimal strings re-derived with exact integer arithmetic:
// floor(v·10^289) for each value, printed as digit, point, 289 decimals.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "phi/phi_strings.h"

namespace korvat {
namespace {

constexpr unsigned long DECIMALS = 289;

// Owns an mpz_t for the length of a scope.
struct big {
  mpz_t v;
  big() { mpz_init(v); }
  ~big() { mpz_clear(v); }
  big(const big&) = delete;
  big& operator=(const big&) = delete;
};

// floor(φ·10^e) = (10^e + isqrt(5·10^(2e))) div 2: √5·10^e is irrational, so
// adding its floor instead of itself cannot change the halved floor.
void floor_phi_scaled(mpz_t out, unsigned long e) {
  big scale, root;
  mpz_ui_pow_ui(scale.v, 10, e);
  mpz_mul(root.v, scale.v, scale.v);
  mpz_mul_ui(root.v, root.v, 5);
  mpz_sqrt(root.v, root.v);
  mpz_add(out, scale.v, root.v);
  mpz_fdiv_q_2exp(out, out, 1);
}

// floor(v)·10^-289 written as the integer digit, '.', and 289 decimals.
std::string as_decimal(const mpz_t scaled) {
  big scale, whole, rest;
  mpz_ui_pow_ui(scale.v, 10, DECIMALS);
  mpz_fdiv_qr(whole.v, rest.v, scaled, scale.v);
  char* w = mpz_get_str(nullptr, 10, whole.v);
  char* r = mpz_get_str(nullptr, 10, rest.v);
  std::string text = std::string(w) + "." + std::string(DECIMALS - std::strlen(r), '0') + r;
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(w, std::strlen(w) + 1);
  release(r, std::strlen(r) + 1);
  return text;
}

TEST(PhiStrings, EveryDigitIsTheExactValueCutAfter289Decimals) {
  big scale, phi_n, inv_n, one_mphi_n, phi_2n, sqrt_n;
  mpz_ui_pow_ui(scale.v, 10, DECIMALS);

  floor_phi_scaled(phi_n.v, DECIMALS);
  // φ − 1: subtracting an integer keeps the floor exact.
  mpz_sub(inv_n.v, phi_n.v, scale.v);
  // 2 − φ: floor(2N − φN) = 2N − ceil(φN) = 2N − floor(φN) − 1, φN irrational.
  mpz_mul_ui(one_mphi_n.v, scale.v, 2);
  mpz_sub(one_mphi_n.v, one_mphi_n.v, phi_n.v);
  mpz_sub_ui(one_mphi_n.v, one_mphi_n.v, 1);
  // √φ: floor(√(φ·N²)) = isqrt(floor(φ·N²)).
  floor_phi_scaled(phi_2n.v, 2 * DECIMALS);
  mpz_sqrt(sqrt_n.v, phi_2n.v);

  const struct {
    const char* name;
    const char* text;
    std::string expected;
  } cases[] = {
      {"phi_str", phi_str, as_decimal(phi_n.v)},
      {"phi_inv_str", phi_inv_str, as_decimal(inv_n.v)},
      {"one_mphi_str", one_mphi_str, as_decimal(one_mphi_n.v)},
      {"sqrt_phi_str", sqrt_phi_str, as_decimal(sqrt_n.v)},
  };
  EXPECT_EQ(PHI_STRING_LENGTH, 291);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.expected.size(), 291u);
    EXPECT_EQ(std::strlen(c.text), 291u);
    EXPECT_EQ(std::string(c.text), c.expected);
  }
  // The known leading digits, as a check on the derivation itself.
  EXPECT_EQ(cases[0].expected.substr(0, 22), "1.61803398874989484820");
  EXPECT_EQ(cases[1].expected.substr(0, 22), "0.61803398874989484820");
  EXPECT_EQ(cases[2].expected.substr(0, 22), "0.38196601125010515179");
  EXPECT_EQ(cases[3].expected.substr(0, 22), "1.27201964951406896425");
}

}  // namespace
}  // namespace korvat
