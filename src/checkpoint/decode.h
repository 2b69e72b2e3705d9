// The validating loader of a checkpoint image in memory. It trusts no byte
// before it has checked, in this order: length, magic word, format version,
// grid edge, every size in the header, the total length, the checksum, and
// the range of every value that indexes a table (lock state, bases) or
// counts (thread count). Only then does it fill the run record; the caller
// decides whether the run is its own before it copies the fields out.
// Floating values are taken as they are, NaNs and infinities included: a
// lattice that has run into them is still the lattice the run had.
#pragma once

#include <cstddef>

#include "checkpoint/format.h"
#include "checkpoint/verdict.h"
#include "lattice/fields.h"

namespace korvat {

// Checks image[0, len) and, only when it is valid, fills run; otherwise
// leaves it untouched. Any length and any content are safe.
checkpoint_report validate_checkpoint(const unsigned char* image, std::size_t len,
                                      checkpoint_run& run);

// Copies the seven fields and the four maxima out of an image that
// validate_checkpoint found valid; the fields must be allocated.
void load_checkpoint_fields(const unsigned char* image, lattice_fields& f);

// The checks of the header alone, on the first min(len, HEADER_BYTES)
// bytes, with len the length of the whole image: everything up to the
// total length, not the checksum.
checkpoint_report check_header(const unsigned char* image, std::size_t len);

// Whether a valid checkpoint belongs to this run: other_genome or
// other_omega (compared bit for bit, so a NaN ω₀ matches itself) or valid.
checkpoint_report match_run(const checkpoint_run& run, std::uint32_t genome_fp, double omega0);

}  // namespace korvat
