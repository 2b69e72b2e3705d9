// Memory of the kinds of failures already reported, so that a full or
// read-only disk is logged once and not at every attempt. A kind is what
// failed (a step of a save, say) with its errno; the memory lasts until the
// failing file works again.
#pragma once

#include <cstddef>

#include "checkpoint/save_file.h"

namespace korvat {

class failure_kinds {
 public:
  // True the first time this kind is seen. When the memory is full, kinds
  // not yet seen are reported every time rather than lost.
  bool first_time(int what, int err) {
    for (std::size_t i = 0; i < n_; ++i)
      if (seen_[i].what == what && seen_[i].err == err) return false;
    if (n_ < CAPACITY) seen_[n_++] = {what, err};
    return true;
  }
  bool first_time(const save_outcome& o) { return first_time(static_cast<int>(o.failed), o.err); }

  // Whether any failure is remembered: the file has failed since it last worked.
  bool any() const { return n_ > 0; }

  // The file works again: its next failure of any kind is news.
  void forget() { n_ = 0; }

 private:
  struct kind {
    int what;
    int err;
  };
  static constexpr std::size_t CAPACITY = 32;
  kind seen_[CAPACITY];
  std::size_t n_ = 0;
};

}  // namespace korvat
