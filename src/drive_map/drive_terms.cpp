// The drive map's per-entry terms, in one version per processor level
// (drive_map/drive_terms-inl.h).
#include "drive_map/drive_terms.h"

#include "maths/cpu_level.h"

#define KORVAT_LEVEL_INCLUDE "drive_map/drive_terms-inl.h"
#include "maths/each_level.h"

namespace korvat {

void write_drive_terms(lattice_fields& f, const drive_params& p, const drive_entry* entries,
                       std::uint64_t n, maths::cpu_level level) {
  KORVAT_LEVEL_VERSION(level, write_block)(f, p, entries, n);
}

maths::cpu_level drive_terms_version(maths::cpu_level level) {
  return KORVAT_LEVEL_VERSION(level, BUILT_LEVEL);
}

}  // namespace korvat
