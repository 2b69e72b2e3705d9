// What the loader concluded about a checkpoint, and the one-line reason the
// daemon logs when it does not use one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvat {

enum class checkpoint_verdict {
  valid,
  empty,           // no bytes at all
  truncated,       // shorter than a header, or than its header says
  not_checkpoint,  // the magic word is not ours
  other_version,   // another format version
  other_grid,      // taken on another grid edge
  bad_sizes,       // header sizes not those of this version and grid
  oversized,       // longer than its header says
  bad_checksum,    // the bytes are not those that were saved
  bad_values,      // checksum holds, but a value no run writes
  other_genome,    // valid, but taken with another genome word
  other_omega,     // valid, but taken with another ω₀
};

// A verdict with the figure it is about (a length, a version, a grid edge,
// a genome word, the bits of an ω₀) and the figure this daemon wants.
struct checkpoint_report {
  checkpoint_verdict verdict = checkpoint_verdict::valid;
  std::uint64_t found = 0;
  std::uint64_t expected = 0;
};

// Writes the reason, e.g. "truncated: 4096 of 10486200 bytes", to out
// (always terminated; cut to size).
void describe_verdict(const checkpoint_report& r, char* out, std::size_t size);

}  // namespace korvat
