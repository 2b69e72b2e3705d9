#include "readout/dslot_readout.h"

#include <omp.h>

#include <cmath>
#include <vector>

#include "lattice/static_share.h"
#include "maths/trig.h"
#include "phi/phi_constants.h"
#include "readout/local_phase.h"

namespace korvat {

void extract_dslots(const lattice_fields& f, const geometry_shells& s, double dslot_amps[32]) {
  const trace_scales scales = trace_scales_of(f);
  const int P = omp_get_max_threads();
  std::vector<double> sums(static_cast<std::size_t>(P) * SLOTS, 0.0);
  std::vector<std::int64_t> counts(static_cast<std::size_t>(P) * SLOTS, 0);

#pragma omp parallel num_threads(P) default(none) shared(f, s, scales, sums, counts)
  {
    const int w = omp_get_thread_num();
    const item_range block = static_share(s.n_dslot, w, omp_get_num_threads());
    double* my_sums = sums.data() + static_cast<std::size_t>(w) * SLOTS;
    std::int64_t* my_counts = counts.data() + static_cast<std::size_t>(w) * SLOTS;
    for (std::uint64_t e = block.begin; e < block.end; ++e) {
      const dslot_entry& d = s.dslot_shell[e];
      const double L = local_phase(f, scales, d.cell, d.azimuth, d.polar);
      const int harmonic = d.slot >> 2;
      const double value = (std::fabs(maths::cos(harmonic * L)) + 0.1) * f.amp[d.cell];
      my_sums[d.slot] += value;
      my_counts[d.slot] += 1;
    }
  }

  for (int k = 0; k < SLOTS; ++k) {
    double S = 0.0;
    std::int64_t N = 0;
    for (int w = 0; w < P; ++w) {
      S += sums[static_cast<std::size_t>(w) * SLOTS + k];
      N += counts[static_cast<std::size_t>(w) * SLOTS + k];
    }
    dslot_amps[k] = N > 0 ? S / static_cast<double>(N) : 0.0;
  }
}

std::uint32_t normalise_dslots(double dslot_amps[32]) {
  double m = 1e-10;
  for (int k = 0; k < SLOTS; ++k)
    if (dslot_amps[k] > m) m = dslot_amps[k];
  const double scale = m > 1e-10 ? 2.0 / m : 1.0;

  const double threshold = phi().SQRT_PHI;
  std::uint32_t bits = 0;
  for (int k = 0; k < SLOTS; ++k) {
    dslot_amps[k] = dslot_amps[k] * scale;
    if (dslot_amps[k] > threshold) bits |= 1u << k;
  }
  return bits;
}

}  // namespace korvat
