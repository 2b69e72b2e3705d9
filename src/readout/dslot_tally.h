// One worker's share of the slot readout: the per-slot sums and counts over
// a block of D-slot entries, with the cosines taken eight at a time.
#pragma once

#include <cstdint>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "maths/cpu_level.h"
#include "readout/local_phase.h"

namespace korvat {

struct slot_tally {
  double sums[SLOTS];
  std::int64_t counts[SLOTS];
};

// For each of entries[0..n) in ascending order, with cell c, slot k and
// local phase L: t.sums[k] += (|cos((k >> 2)·L)| + 0.1)·amp[c] and
// t.counts[k] += 1. Reads theta, amp and the four traces at the entries'
// cells; writes nothing but t. The local phase is computed once per run of
// entries with the same cell and angles (bit for bit what each entry's own
// would be), the cosines of several entries are taken together through
// maths::cos8 (one entry per lane), and every sum still receives its values
// one by one in entry order, so t ends bit for bit as the plain
// entry-by-entry loop leaves it with the same maths backend (given
// -ffp-contract=off), NaN and infinity included, at every processor level.
// Allocates nothing; the staging lives on the stack (about 28 KiB). Runs the
// version of processor level `level` (maths/cpu_level.h), which the
// processor must run.
void tally_dslots(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
                  std::uint64_t n, slot_tally& t, maths::cpu_level level);

// The level that the version tally_dslots runs at `level` is built for:
// `level` itself.
maths::cpu_level dslot_tally_version(maths::cpu_level level);

}  // namespace korvat
