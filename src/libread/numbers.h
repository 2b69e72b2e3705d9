// Numbers as the daemon publishes them, read back without trusting them:
// fixed-point reals ("%.Nf"), unsigned decimals ("%llu"), 32-bit words
// ("0x%08X"). Each reader takes the exact printed form and nothing looser,
// so the text it accepts is also valid JSON. Locale-free, allocation-free.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvat::read {

enum class number_status {
  ok,
  not_a_number,  // "nan", "-nan", "inf", "-inf": printf's texts for non-finite values
  malformed,
};

// "-?(0|[1-9][0-9]*)\.[0-9]+", e.g. "0.25000000" or "-1.03037683".
number_status read_real(std::string_view text, double& value);

// "0|[1-9][0-9]*", at most 2^64 - 1.
number_status read_count(std::string_view text, std::uint64_t& value);

// "0x" and exactly eight upper-case hexadecimal digits.
number_status read_word(std::string_view text, std::uint32_t& value);

}  // namespace korvat::read
