/*
 * Computes the slot means in parallel, then rescales them and derives the bit word. Each worker
 * tallies a block of the shell privately, so the shared total is touched only in the ordered
 * section. normalise_dslots is a separate step that expects the finished means.
 */
#include "readout/dslot_readout.h"

#include <omp.h>

#include "base/static_share.h"
#include "phi/phi_constants.h"
#include "readout/dslot_tally.h"
#include "readout/local_phase.h"

namespace korvat {

void extract_dslots(const lattice_fields& f, const geometry_shells& s, slot_vector& dslot_amps) {
  extract_dslots(f, s, dslot_amps, maths::active_cpu_level());
}

void extract_dslots(const lattice_fields& f, const geometry_shells& s, slot_vector& dslot_amps,
                    maths::cpu_level level) {
  const trace_scales scales = trace_scales_of(f);
  slot_tally total{};

#pragma omp parallel default(none) shared(f, s, scales, total, level)
  {
    const int workers = omp_get_num_threads();
    const item_range block = static_share(s.n_dslot, omp_get_thread_num(), workers);
    slot_tally mine{};
    tally_dslots(f, scales, s.dslot_shell.get() + block.begin, block.end - block.begin, mine,
                 level);

    // Worker w is handed iteration w, and the ordered section adds the rows
    // into the total in worker order.
#pragma omp for ordered schedule(static, 1)
    for (int w = 0; w < workers; ++w) {
#pragma omp ordered
      for (int k = 0; k < SLOTS; ++k) {
        total.sums[k] = total.sums[k] + mine.sums[k];
        total.counts[k] += mine.counts[k];
      }
    }
  }

  // A slot that received no entries reads 0.0 instead of dividing by zero.
  for (int k = 0; k < SLOTS; ++k)
    dslot_amps[k] =
        total.counts[k] > 0 ? total.sums[k] / static_cast<double>(total.counts[k]) : 0.0;
}

std::uint32_t normalise_dslots(slot_vector& dslot_amps) {
  // Starting from the floor keeps negative and NaN slots from becoming the maximum, and m can
  // never be zero in the division.
  double m = 1e-10;
  for (int k = 0; k < SLOTS; ++k)
    if (dslot_amps[k] > m) m = dslot_amps[k];
  const double scale = m > 1e-10 ? 2.0 / m : 1.0;

  const double threshold = phi().SQRT_PHI;
  std::uint32_t bits = 0;
  for (int k = 0; k < SLOTS; ++k) {
    // Scaling comes before the test: with a largest slot of 4.0 the scale is 0.5, so a slot of 3.0
    // becomes 1.5 and sets its bit, √φ being about 1.272.
    dslot_amps[k] = dslot_amps[k] * scale;
    if (dslot_amps[k] > threshold) bits |= 1u << k;
  }
  return bits;
}

}  // namespace korvat
