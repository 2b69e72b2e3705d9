// The one way the daemon replaces a published file: a path and its complete
// bytes. Failures are not reported; the caller moves on to the next file.
#pragma once

#include <cstddef>

namespace korvat {

// Writes bytes to path, creating it with 0666 less the umask.
void publish_file(const char* path, const char* bytes, std::size_t len);

}  // namespace korvat
