/*
 * Ties the AVX-512 kernels to processor level v4; any other level picks generic.
 */
#include "maths/simd_target.h"

#include "maths/cpu_level.h"

namespace korvat {

bool simd_target_runs(simd_target t) {
  switch (t) {
    case simd_target::generic: return true;
    case simd_target::avx512: return maths::cpu_level_runs(maths::cpu_level::v4);
  }
  // Reached only by a value outside the enumerators, which counts as not runnable.
  return false;
}

simd_target best_simd_target() {
  return maths::active_cpu_level() == maths::cpu_level::v4 ? simd_target::avx512
                                                           : simd_target::generic;
}

}  // namespace korvat
