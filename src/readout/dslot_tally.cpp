// One worker's share of the slot readout, in one version per processor
// level (readout/dslot_tally-inl.h).
#include "readout/dslot_tally.h"

#include "maths/cpu_level.h"

#define KORVAT_LEVEL_INCLUDE "readout/dslot_tally-inl.h"
#include "maths/each_level.h"

namespace korvat {

void tally_dslots(const lattice_fields& f, const trace_scales& scales, const dslot_entry* entries,
                  std::uint64_t n, slot_tally& t, maths::cpu_level level) {
  KORVAT_LEVEL_VERSION(level, tally)(f, scales, entries, n, t);
}

maths::cpu_level dslot_tally_version(maths::cpu_level level) {
  return KORVAT_LEVEL_VERSION(level, BUILT_LEVEL);
}

}  // namespace korvat
