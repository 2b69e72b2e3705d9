// One worker's share of the slot readout, staged in chunks so that the
// cosines are taken eight at a time (see readout/dslot_tally.h): compiled
// once per processor level by readout/dslot_tally.cpp through
// maths/each_level.h.

#if defined(KORVAT_READOUT_DSLOT_TALLY_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
#if defined(KORVAT_READOUT_DSLOT_TALLY_INL_H)
#undef KORVAT_READOUT_DSLOT_TALLY_INL_H
#else
#define KORVAT_READOUT_DSLOT_TALLY_INL_H
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lattice/fields.h"
#include "lattice/shells.h"
#include "maths/trig.h"
#include "readout/dslot_tally.h"
#include "readout/local_phase.h"

KORVAT_LEVEL_BEGIN

constexpr int W = maths::LANES;

// Entries whose cosines are staged together: enough that the cosine calls
// overlap one another and the loop overheads vanish, few enough that the
// staging arrays stay in the first-level cache.
constexpr int CHUNK = 64 * W;

// The bits a shell entry's local phase depends on besides the fields, which
// stay unchanged during a readout: its cell and both angles.
struct phase_key {
  std::uint32_t cell;
  std::uint64_t angles;
};

inline phase_key key_of(const dslot_entry& d) {
  static_assert(sizeof d.azimuth + sizeof d.polar == sizeof(std::uint64_t));
  phase_key k{d.cell, 0};
  std::memcpy(&k.angles, &d.azimuth, sizeof k.angles);
  return k;
}

// Staging for one chunk of n ≤ CHUNK entries. A cell's entries follow one
// another in the shell with the same angles, so the chunk is first split
// into runs of one key, and the local phase is computed once per run.
// Every cosine argument is written before the first cosine is taken, so no
// cosine call waits for its own arguments to be stored. Lanes from n on
// hold zeros and are never added.
struct chunk {
  alignas(64) double x[CHUNK];    // (slot >> 2)·L
  alignas(64) double a[CHUNK];    // amp at the entry's cell
  alignas(64) double v[CHUNK];    // (|cos x| + 0.1)·a
  alignas(64) double L[CHUNK];    // local phase of run r
  alignas(64) double amp[CHUNK];  // amp of run r
  std::int32_t run[CHUNK];        // the entry's run
  std::int32_t last[CHUNK];       // the last entry of run r
};

// Splits d[0..n) into runs without a branch on the data: a run's entries
// all write their own index as its last one, and the final write stays.
// Returns the number of runs.
KORVAT_ALWAYS_INLINE inline int split_runs(const dslot_entry* d, int n, chunk& ch) {
  if (n == 0) return 0;
  phase_key prev = key_of(d[0]);
  int r = 0;
  ch.run[0] = 0;
  ch.last[0] = 0;
  for (int i = 1; i < n; ++i) {
    const phase_key k = key_of(d[i]);
    r += (k.cell != prev.cell) | (k.angles != prev.angles);
    prev = k;
    ch.run[i] = r;
    ch.last[r] = i;
  }
  return r + 1;
}

// The local phase and amplitude of runs 0..runs, each represented by entry
// d[rep[r]].
KORVAT_ALWAYS_INLINE inline void phase_runs(const lattice_fields& f, const trace_scales& s,
                                            const dslot_entry* d, const std::int32_t* rep, int runs,
                                            double* L, double* amp) {
  for (int r = 0; r < runs; ++r) {
    const dslot_entry& e = d[rep[r]];
    L[r] = local_phase(f, s, e.cell, e.azimuth, e.polar);
    amp[r] = f.amp[e.cell];
  }
}

void stage(const lattice_fields& f, const trace_scales& s, const dslot_entry* d, int n, chunk& ch) {
  const int runs = split_runs(d, n, ch);
  phase_runs(f, s, d, ch.last, runs, ch.L, ch.amp);
  for (int i = 0; i < n; ++i) {
    const int r = ch.run[i];
    ch.x[i] = (d[i].slot >> 2) * ch.L[r];
    ch.a[i] = ch.amp[r];
  }
  for (int i = n; i < CHUNK; ++i) ch.x[i] = ch.a[i] = 0.0;
}

KORVAT_ALWAYS_INLINE inline void evaluate(chunk& ch) {
  alignas(64) double c[CHUNK];
  for (int i = 0; i < CHUNK; i += W) maths::cos8(ch.x + i, c + i);
  for (int i = 0; i < CHUNK; ++i) ch.v[i] = (std::fabs(c[i]) + 0.1) * ch.a[i];
}

// One value at a time, in entry order.
KORVAT_ALWAYS_INLINE inline void add_to(const chunk& ch, const dslot_entry* d, int n,
                                        slot_tally& t) {
  for (int i = 0; i < n; ++i) {
    const int k = d[i].slot;
    t.sums[k] = t.sums[k] + ch.v[i];
    t.counts[k] += 1;
  }
}

// Entries [0, n), chunk after chunk.
void tally(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
           std::uint64_t n, slot_tally& t) {
  chunk ch;
  for (std::uint64_t b = 0; b < n; b += CHUNK) {
    const int m = n - b < CHUNK ? static_cast<int>(n - b) : CHUNK;
    stage(f, scales, entries + b, m, ch);
    evaluate(ch);
    add_to(ch, entries + b, m, t);
  }
}

KORVAT_LEVEL_END
#endif  // KORVAT_READOUT_DSLOT_TALLY_INL_H
