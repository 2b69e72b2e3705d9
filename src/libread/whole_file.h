// Reads the whole of a small regular file into a caller's buffer, as a
// reader of published files must: by name, opened once, never more than a
// bound, no allocation.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "libread/message.h"

namespace korvat::read {

enum class file_result { ok, missing, unreadable, too_large };

// At most limit bytes of path into buf (which holds limit bytes), its
// length in size and, when st is not null, its status in st (and only a
// regular file is read: without st, a directory fails the read and a FIFO
// reads empty, so no check is needed for a file whose content is). missing: no such file (or a
// directory on the way is missing); unreadable: any other failure to open
// or read it, or not a regular file; too_large: longer than limit. Each
// failure but missing says why, naming the path.
file_result read_whole(const char* path, char* buf, std::size_t limit, std::size_t& size,
                       struct stat* st, message& why);

double seconds_of(const timespec& t);

}  // namespace korvat::read
