#include "readout/dslot_tally.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "maths/trig.h"

namespace korvat {

namespace {

constexpr int W = maths::LANES;

// Entries whose cosines are staged together: enough that the cosine calls
// overlap one another and the loop overheads vanish, few enough that the
// staging arrays stay in the first-level cache.
constexpr int CHUNK = 64 * W;
// How far ahead of the AVX-512 run finder the entries are fetched: one
// chunk, so that the next chunk's entries arrive while this one's cosines
// are taken (measurably faster than the hardware prefetcher alone).
constexpr int AHEAD = CHUNK;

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

// Staging as above for the AVX-512 path, which finds the runs eight entries
// at a time. Group g's entries lie in runs base[g]−1 (the run the previous
// group ended in) to base[g]+7, and the bits of starts[g] mark the entries
// that start a run. The phase arrays keep room for a group's 16 lanes. The
// lanes from n on hold zeros, or copies of entry n−1's values in its group,
// and are never added.
struct chunk512 {
  alignas(64) double x[CHUNK];  // (slot >> 2)·L
  alignas(64) double a[CHUNK];  // amp at the entry's cell
  alignas(64) double v[CHUNK];  // (|cos x| + 0.1)·a
  alignas(64) double L[CHUNK + 2 * W];
  alignas(64) double amp[CHUNK + 2 * W];
  std::int32_t first[CHUNK + W];  // the first entry of run r
  std::int32_t base[CHUNK / W];
  std::uint8_t starts[CHUNK / W];
};

// Splits d[0..n) into runs without a branch on the data: a run's entries
// all write their own index as its last one, and the final write stays.
// Returns the number of runs.
__attribute__((always_inline)) inline int split_runs(const dslot_entry* d, int n, chunk& ch) {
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
__attribute__((always_inline)) inline void phase_runs(const lattice_fields& f,
                                                      const trace_scales& s, const dslot_entry* d,
                                                      const std::int32_t* rep, int runs, double* L,
                                                      double* amp) {
  for (int r = 0; r < runs; ++r) {
    const dslot_entry& e = d[rep[r]];
    L[r] = local_phase(f, s, e.cell, e.azimuth, e.polar);
    amp[r] = f.amp[e.cell];
  }
}

void stage_generic(const lattice_fields& f, const trace_scales& s, const dslot_entry* d, int n,
                   chunk& ch) {
  const int runs = split_runs(d, n, ch);
  phase_runs(f, s, d, ch.last, runs, ch.L, ch.amp);
  for (int i = 0; i < n; ++i) {
    const int r = ch.run[i];
    ch.x[i] = (d[i].slot >> 2) * ch.L[r];
    ch.a[i] = ch.amp[r];
  }
  for (int i = n; i < CHUNK; ++i) ch.x[i] = ch.a[i] = 0.0;
}

template <typename Chunk>
__attribute__((always_inline)) inline void evaluate(Chunk& ch) {
  alignas(64) double c[CHUNK];
  for (int i = 0; i < CHUNK; i += W) maths::cos8(ch.x + i, c + i);
  for (int i = 0; i < CHUNK; ++i) ch.v[i] = (std::fabs(c[i]) + 0.1) * ch.a[i];
}

// One value at a time, in entry order.
template <typename Chunk>
__attribute__((always_inline)) inline void add_to(const Chunk& ch, const dslot_entry* d, int n,
                                                  slot_tally& t) {
  for (int i = 0; i < n; ++i) {
    const int k = d[i].slot;
    t.sums[k] = t.sums[k] + ch.v[i];
    t.counts[k] += 1;
  }
}

// Byte i of PREFIX[m]: how many of bits 0..i of m are set.
constexpr std::array<std::uint64_t, 256> prefix_counts() {
  std::array<std::uint64_t, 256> t{};
  for (int m = 0; m < 256; ++m)
    for (int i = 0, c = 0; i < W; ++i) {
      c += (m >> i) & 1;
      t[m] |= static_cast<std::uint64_t>(c) << (8 * i);
    }
  return t;
}
constexpr std::array<std::uint64_t, 256> PREFIX = prefix_counts();

// The AVX-512 stager reads an entry as two 64-bit words: the cell with the
// slot in the low byte above it, and both angles.
static_assert(sizeof(dslot_entry) == 16 && offsetof(dslot_entry, cell) == 0 &&
              offsetof(dslot_entry, slot) == 4 && offsetof(dslot_entry, azimuth) == 8 &&
              offsetof(dslot_entry, polar) == 12);

// GCC 12's AVX-512 headers start some results from an undefined register,
// which -Wmaybe-uninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Finds the runs of d[0..n) eight entries at a time (the masked loads read
// nothing past n) and writes (slot >> 2) into x; fetches the next chunk's
// entries when the next chunk is a whole one. Returns the number of runs.
__attribute__((target("avx512f"), always_inline)) inline int split_runs_avx512(const dslot_entry* d,
                                                                               int n,
                                                                               bool fetch_next,
                                                                               chunk512& ch) {
  const __m512i word0 = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i word1 = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i previous = _mm512_setr_epi64(7, 8, 9, 10, 11, 12, 13, 14);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  __m512i last_cell = _mm512_setzero_si512(), last_angles = _mm512_setzero_si512();
  int runs = 0;
  for (int g = 0, i = 0; i < n; ++g, i += W) {
    const int m = n - i < W ? n - i : W;
    const auto* p = reinterpret_cast<const long long*>(d + i);
    const __mmask8 lo = m >= 4 ? 0xFF : static_cast<__mmask8>((1u << (2 * m)) - 1);
    const __mmask8 hi = m <= 4 ? 0 : static_cast<__mmask8>((1u << (2 * (m - 4))) - 1);
    if (fetch_next) {
      __builtin_prefetch(d + i + AHEAD);
      __builtin_prefetch(d + i + AHEAD + 4);
    }
    const __m512i e0 = _mm512_maskz_loadu_epi64(lo, p);
    const __m512i e1 = _mm512_maskz_loadu_epi64(hi, p + 8);
    const __m512i w0 = _mm512_permutex2var_epi64(e0, word0, e1);
    const __m512i angles = _mm512_permutex2var_epi64(e0, word1, e1);
    const __m512i cell = _mm512_and_si512(w0, low32);
    const __m512i strand =
        _mm512_srli_epi64(_mm512_and_si512(w0, _mm512_set1_epi64(0xFF00000000)), 34);

    const __m512i cell_before = _mm512_permutex2var_epi64(last_cell, previous, cell);
    const __m512i angles_before = _mm512_permutex2var_epi64(last_angles, previous, angles);
    __mmask8 start = _mm512_cmpneq_epi64_mask(cell, cell_before) |
                     _mm512_cmpneq_epi64_mask(angles, angles_before);
    start = (start | (g == 0 ? 1 : 0)) & static_cast<__mmask8>((1u << m) - 1);
    last_cell = cell;
    last_angles = angles;

    ch.base[g] = runs;
    ch.starts[g] = start;
    _mm512_mask_compressstoreu_epi32(ch.first + runs, start,
                                     _mm512_add_epi32(iota, _mm512_set1_epi32(i)));
    runs += __builtin_popcount(start);
    _mm512_store_pd(ch.x + i, _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(strand)));
  }
  return runs;
}

// x = (slot >> 2)·L and a = amp of each entry's run, eight entries at a
// time; the groups after entry n are zeroed.
__attribute__((target("avx512f"), always_inline)) inline void spread_runs_avx512(int n,
                                                                                 chunk512& ch) {
  int i = 0;
  for (int g = 0; i < n; ++g, i += W) {
    const __m512i lane = _mm512_cvtepu8_epi64(_mm_cvtsi64_si128(PREFIX[ch.starts[g]]));
    // L and amp lane 0 is run base−1, kept one place below run 0.
    const double* L = ch.L + ch.base[g];
    const double* amp = ch.amp + ch.base[g];
    const __m512d Lx = _mm512_permutex2var_pd(_mm512_loadu_pd(L), lane, _mm512_loadu_pd(L + W));
    const __m512d ax = _mm512_permutex2var_pd(_mm512_loadu_pd(amp), lane, _mm512_loadu_pd(amp + W));
    _mm512_store_pd(ch.x + i, _mm512_mul_pd(_mm512_load_pd(ch.x + i), Lx));
    _mm512_store_pd(ch.a + i, ax);
  }
  for (; i < CHUNK; i += W) {
    _mm512_store_pd(ch.x + i, _mm512_setzero_pd());
    _mm512_store_pd(ch.a + i, _mm512_setzero_pd());
  }
}

__attribute__((target("avx512f"), always_inline)) inline void stage_avx512(const lattice_fields& f,
                                                                           const trace_scales& s,
                                                                           const dslot_entry* d,
                                                                           int n, bool fetch_next,
                                                                           chunk512& ch) {
  const int runs = split_runs_avx512(d, n, fetch_next, ch);
  ch.L[0] = ch.amp[0] = 0.0;  // run −1 of the first group, never used
  phase_runs(f, s, d, ch.first, runs, ch.L + 1, ch.amp + 1);
  spread_runs_avx512(n, ch);
}

#pragma GCC diagnostic pop

void tally_generic(const lattice_fields& f, const trace_scales& s, const dslot_entry* entries,
                   std::uint64_t n, slot_tally& t) {
  chunk ch;
  for (std::uint64_t b = 0; b < n; b += CHUNK) {
    const int m = n - b < CHUNK ? static_cast<int>(n - b) : CHUNK;
    stage_generic(f, s, entries + b, m, ch);
    evaluate(ch);
    add_to(ch, entries + b, m, t);
  }
}

__attribute__((target("avx512f"))) void tally_avx512(const lattice_fields& f, const trace_scales& s,
                                                     const dslot_entry* entries, std::uint64_t n,
                                                     slot_tally& t) {
  chunk512 ch;
  for (std::uint64_t b = 0; b < n; b += CHUNK) {
    const int m = n - b < CHUNK ? static_cast<int>(n - b) : CHUNK;
    stage_avx512(f, s, entries + b, m, n - b >= 2 * CHUNK, ch);
    evaluate(ch);
    add_to(ch, entries + b, m, t);
  }
}

}  // namespace

void tally_dslots(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
                  std::uint64_t n, slot_tally& t, simd_target target) {
  if (target == simd_target::avx512)
    tally_avx512(f, scales, entries, n, t);
  else
    tally_generic(f, scales, entries, n, t);
}

}  // namespace korvat
