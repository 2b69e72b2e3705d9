#include "readout/dslot_tally.h"

#include <bit>
#include <cmath>

#include "maths/trig.h"

namespace korvat {

namespace {

constexpr int W = maths::LANES;
constexpr int CHUNK = 8 * W;  // entries whose arguments are staged together

// Local phase and amplitude of the last cell seen. A cell's entries follow
// one another in the shell, so most entries reuse them; the key holds the
// cell and the bits of both angles, everything the local phase depends on
// besides the fields, which stay unchanged during a readout.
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

// Up to CHUNK entries: all arguments are written before the first cosine
// is taken, so the cosine calls read arguments stored well before and
// overlap each other; then the values go to the sums in entry order.
void tally_chunk(const lattice_fields& f, const trace_scales& s, const dslot_entry* d, int n,
                 cell_cache& cache, slot_tally& t) {
  alignas(64) double x[CHUNK], c[CHUNK], a[CHUNK];
  for (int i = 0; i < n; ++i) {
    cache.load(f, s, d[i]);
    x[i] = (d[i].slot >> 2) * cache.L;
    a[i] = cache.amp;
  }
  const int padded = (n + W - 1) / W * W;
  for (int i = n; i < padded; ++i) x[i] = 0.0;
  for (int i = 0; i < padded; i += W) maths::cos8(x + i, c + i);
  for (int i = 0; i < n; ++i) {
    const int k = d[i].slot;
    t.sums[k] = t.sums[k] + (std::fabs(c[i]) + 0.1) * a[i];
    t.counts[k] += 1;
  }
}

}  // namespace

void tally_dslots(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
                  std::uint64_t n, slot_tally& t) {
  cell_cache cache;
  for (std::uint64_t b = 0; b < n; b += CHUNK)
    tally_chunk(f, scales, entries + b, n - b < CHUNK ? static_cast<int>(n - b) : CHUNK, cache, t);
}

}  // namespace korvat
