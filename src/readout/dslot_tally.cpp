#include "readout/dslot_tally.h"

#include <bit>
#include <cmath>

#include "maths/trig.h"

namespace korvat {

namespace {

constexpr int W = maths::LANES;

// Entries whose cosines are staged together: enough that the cosine calls
// overlap one another and the loop overheads vanish, few enough that the
// staging arrays stay in the first-level cache.
constexpr int CHUNK = 64 * W;

// Local phase and amplitude of the last cell seen. A cell's entries follow
// one another in the shell, so most entries reuse them. The key is the cell
// and the bits of both angles, all that the local phase depends on besides
// the fields, which stay unchanged during a readout.
struct cell_cache {
  std::uint32_t cell = ~0u;  // names no cell
  std::uint32_t azimuth = 0, polar = 0;
  double L = 0.0, amp = 0.0;

  void load(const lattice_fields& f, const trace_scales& s, const dslot_entry& d) {
    const auto az = std::bit_cast<std::uint32_t>(d.azimuth);
    const auto po = std::bit_cast<std::uint32_t>(d.polar);
    if (d.cell == cell && az == azimuth && po == polar) return;
    cell = d.cell;
    azimuth = az;
    polar = po;
    L = local_phase(f, s, d.cell, d.azimuth, d.polar);
    amp = f.amp[d.cell];
  }
};

// Staging for one chunk of n ≤ CHUNK entries. Every argument is written
// before the first cosine is taken, so no cosine call waits for its own
// arguments to be stored. Lanes from n on hold zeros and are never added.
struct chunk {
  alignas(64) double x[CHUNK];  // (slot >> 2)·L
  alignas(64) double a[CHUNK];  // amp at the entry's cell
  alignas(64) double v[CHUNK];  // (|cos x| + 0.1)·a

  void stage(const lattice_fields& f, const trace_scales& s, const dslot_entry* d, int n,
             cell_cache& cache) {
    for (int i = 0; i < n; ++i) {
      cache.load(f, s, d[i]);
      x[i] = (d[i].slot >> 2) * cache.L;
      a[i] = cache.amp;
    }
    for (int i = n; i < CHUNK; ++i) x[i] = a[i] = 0.0;
  }

  void evaluate() {
    alignas(64) double c[CHUNK];
    for (int i = 0; i < CHUNK; i += W) maths::cos8(x + i, c + i);
    for (int i = 0; i < CHUNK; ++i) v[i] = (std::fabs(c[i]) + 0.1) * a[i];
  }

  // One value at a time, in entry order.
  void add_to(const dslot_entry* d, int n, slot_tally& t) const {
    for (int i = 0; i < n; ++i) {
      const int k = d[i].slot;
      t.sums[k] = t.sums[k] + v[i];
      t.counts[k] += 1;
    }
  }
};

}  // namespace

void tally_dslots(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
                  std::uint64_t n, slot_tally& t) {
  chunk ch;
  cell_cache cache;
  for (std::uint64_t b = 0; b < n; b += CHUNK) {
    const int m = n - b < CHUNK ? static_cast<int>(n - b) : CHUNK;
    ch.stage(f, scales, entries + b, m, cache);
    ch.evaluate();
    ch.add_to(entries + b, m, t);
  }
}

}  // namespace korvat
