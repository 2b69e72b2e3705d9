// The checkpoint's checksum: XXH3-128 (xxHash) of the bytes it covers, in
// xxHash's canonical (big-endian) byte form. Strong enough that a torn
// write, a flipped bit or a truncation is never taken for a checkpoint, and
// fast enough (several GB/s) to cost little beside the write itself.
#pragma once

#include <cstddef>

#include "checkpoint/format.h"

namespace korvat {

// Writes the CHECKSUM_BYTES checksum of data[0, len) to out.
void checkpoint_checksum(const unsigned char* data, std::size_t len, unsigned char* out);

// Whether the last CHECKSUM_BYTES of image[0, len) are the checksum of the
// bytes before them; len must be at least CHECKSUM_BYTES.
bool checksum_matches(const unsigned char* image, std::size_t len);

// Writes the checksum of image[0, len − CHECKSUM_BYTES) into its last
// CHECKSUM_BYTES bytes; len must be at least CHECKSUM_BYTES.
void seal_checksum(unsigned char* image, std::size_t len);

}  // namespace korvat
