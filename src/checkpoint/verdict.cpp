/*
 * Turns a verdict and its two figures into one line of text. The verdict decides how the figures
 * are read: as lengths, versions, grid edges, words or the bits of a double, and some verdicts use
 * one figure or none.
 */
#include "checkpoint/verdict.h"

#include <bit>
#include <cstdio>

namespace korvat {

namespace {

// Gives the type that %llu and %llX require, as std::uint64_t is unsigned long on some platforms.
unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void describe_verdict(const checkpoint_report& r, char* out, std::size_t size) {
  const unsigned long long found = ull(r.found), expected = ull(r.expected);
  switch (r.verdict) {
    case checkpoint_verdict::valid: std::snprintf(out, size, "valid"); break;
    case checkpoint_verdict::empty: std::snprintf(out, size, "empty file"); break;
    case checkpoint_verdict::truncated:
      // With a nonzero size, snprintf cuts the text to fit and still terminates it.
      std::snprintf(out, size, "truncated: %llu of %llu bytes", found, expected);
      break;
    case checkpoint_verdict::not_checkpoint:
      std::snprintf(out, size, "not a korvat checkpoint (no magic word)");
      break;
    case checkpoint_verdict::other_version:
      std::snprintf(out, size, "format version %llu, this daemon reads version %llu", found,
                    expected);
      break;
    case checkpoint_verdict::other_grid:
      std::snprintf(out, size, "taken on a grid of edge %llu, this lattice has edge %llu", found,
                    expected);
      break;
    case checkpoint_verdict::bad_sizes:
      std::snprintf(out, size, "header sizes do not match format version %llu", expected);
      break;
    case checkpoint_verdict::oversized:
      std::snprintf(out, size, "longer than the %llu bytes its header gives", expected);
      break;
    case checkpoint_verdict::bad_checksum:
      std::snprintf(out, size, "checksum mismatch: the file is corrupted");
      break;
    case checkpoint_verdict::bad_values:
      std::snprintf(out, size,
                    "checksum holds but a lock state, base or thread count is out of range");
      break;
    case checkpoint_verdict::other_genome:
      // Pads to eight hex digits, so 0x1A2B prints as 0x00001A2B.
      std::snprintf(out, size, "taken with genome word 0x%08llX, this run has 0x%08llX", found,
                    expected);
      break;
    case checkpoint_verdict::other_omega:
      // The figures carry the double's bit pattern, so they are cast back, not converted.
      // Seventeen significant digits tell two different doubles apart: 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(out, size, "taken with ω₀=%.17g, this run has ω₀=%.17g",
                    std::bit_cast<double>(r.found), std::bit_cast<double>(r.expected));
      break;
  }
}

}  // namespace korvat
