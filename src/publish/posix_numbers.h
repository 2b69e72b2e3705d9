// Numbers in the published files are printed in the POSIX format (a full
// stop as the decimal point, no grouping) whatever locale the process was
// started with.
#pragma once

#include <locale.h>

namespace korvat {

// Switches the calling thread to the POSIX locale for the scope, so the
// printf family formats as in the "C" locale; the previous locale of the
// thread is restored at the end.
class posix_numbers {
 public:
  posix_numbers() : previous_(::uselocale(posix())) {}
  ~posix_numbers() { ::uselocale(previous_); }
  posix_numbers(const posix_numbers&) = delete;
  posix_numbers& operator=(const posix_numbers&) = delete;

 private:
  // Made once; if it cannot be made, uselocale(0) leaves the thread alone.
  static locale_t posix() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
  }
  locale_t previous_;
};

}  // namespace korvat
