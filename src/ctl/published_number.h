// Numbers as korvatctl shows them, locale-free: words as the daemon
// publishes them and fixed-point reals. Reading them back is the readers'
// library's (libread/numbers.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libread/numbers.h"

namespace korvat::ctl {

using read::number_status;
using read::read_count;
using read::read_real;
using read::read_word;

// A word as the daemon publishes it: "0x" and eight upper-case digits.
std::string hex_word(std::uint32_t w);

// Fixed-point text of x with the given decimals, whatever the locale.
std::string fixed(double x, int decimals);

}  // namespace korvat::ctl
