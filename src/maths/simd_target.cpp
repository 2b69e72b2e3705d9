#include "maths/simd_target.h"

namespace korvat {

bool simd_target_runs(simd_target t) {
  switch (t) {
    case simd_target::generic: return true;
    case simd_target::avx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

simd_target best_simd_target() {
  static const simd_target best =
      simd_target_runs(simd_target::avx512) ? simd_target::avx512 : simd_target::generic;
  return best;
}

}  // namespace korvat
