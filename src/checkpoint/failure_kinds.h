// Memory of the kinds of failed saves already reported, so that a full or
// read-only disk is logged once and not at every save. A kind is the step
// that failed with its errno; the memory lasts for the process.
#pragma once

#include <cstddef>

#include "checkpoint/save_file.h"

namespace korvat {

class save_failure_kinds {
 public:
  // True the first time this kind is seen. When the memory is full, kinds
  // not yet seen are reported every time rather than lost.
  bool first_time(const save_outcome& o) {
    for (std::size_t i = 0; i < n_; ++i)
      if (seen_[i].failed == o.failed && seen_[i].err == o.err) return false;
    if (n_ < CAPACITY) seen_[n_++] = o;
    return true;
  }

 private:
  static constexpr std::size_t CAPACITY = 32;
  save_outcome seen_[CAPACITY];
  std::size_t n_ = 0;
};

}  // namespace korvat
