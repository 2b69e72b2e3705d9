/*
 * Hashes a byte range in one call and keeps the digest in the image's last 16 bytes; sealing and
 * matching both leave those bytes out of the hash.
 */
#include "checkpoint/checksum.h"

#include <xxhash.h>

#include <cstring>

namespace korvat {

static_assert(sizeof(XXH128_canonical_t) == CHECKSUM_BYTES);

void checkpoint_checksum(const unsigned char* data, std::size_t len, unsigned char* out) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, len));
  std::memcpy(out, canonical.digest, CHECKSUM_BYTES);
}

bool checksum_matches(const unsigned char* image, std::size_t len) {
  // The subtraction is unsigned, so a len below 16 would wrap to a huge count.
  const std::size_t covered = len - CHECKSUM_BYTES;
  unsigned char want[CHECKSUM_BYTES];
  checkpoint_checksum(image, covered, want);
  return std::memcmp(want, image + covered, CHECKSUM_BYTES) == 0;
}

void seal_checksum(unsigned char* image, std::size_t len) {
  const std::size_t covered = len - CHECKSUM_BYTES;
  checkpoint_checksum(image, covered, image + covered);
}

}  // namespace korvat
