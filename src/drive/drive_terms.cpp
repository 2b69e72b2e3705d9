#include "drive/drive_terms.h"

#include "maths/trig.h"

namespace korvat {

namespace {

constexpr int W = maths::LANES;
constexpr int MODES = 20;  // 16 genome modes, then 4 feedback modes

// One batch of up to W entries (lanes ≥ n repeat entry 0 and are dropped).
// All 20 argument vectors are written before the first cosine is taken, so
// the cosine calls read arguments stored well before and overlap each other.
void write_batch(lattice_fields& f, const drive_params& p, const double code[16],
                 const drive_entry* e, int n) {
  alignas(64) double L[W], x[MODES][W], c[MODES][W];
  for (int i = 0; i < W; ++i) {
    const drive_entry& d = e[i < n ? i : 0];
    L[i] = local_phase(f, p.scales, d.cell, d.azimuth, d.polar);
  }
  for (int m = 0; m < 16; ++m)
    for (int i = 0; i < W; ++i) x[m][i] = (L[i] - p.mode_phase[m]) * code[m];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < W; ++i) x[16 + j][i] = (4 + j) * L[i] - p.fb_phase[j];

  for (int m = 0; m < MODES; ++m) maths::cos8(x[m], c[m]);

  double S[W] = {};
  for (int m = 0; m < 16; ++m)
    for (int i = 0; i < W; ++i) S[i] = S[i] + c[m][i] * p.mode_amp[m] * MODE_SCALE;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < W; ++i) S[i] = S[i] + c[16 + j][i] * p.fb_amp[j];
  for (int i = 0; i < n; ++i) f.drive_map[e[i].cell] = S[i] * static_cast<double>(e[i].weight);
}

}  // namespace

void write_drive_terms(lattice_fields& f, const drive_params& p, const drive_entry* entries,
                       std::uint64_t n) {
  double code[16];  // the codes as doubles, converted once per block
  for (int m = 0; m < 16; ++m) code[m] = p.mode_code[m];
  for (std::uint64_t b = 0; b < n; b += W)
    write_batch(f, p, code, entries + b, n - b < W ? static_cast<int>(n - b) : W);
}

}  // namespace korvat
