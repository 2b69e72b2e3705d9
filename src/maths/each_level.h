// Builds a kernel's per-level code once for each processor level
// (maths/cpu_level.h), and picks the version a level runs. The kernel's .cpp
// names the file that holds that code, then includes this one:
//
//   #define KORVAT_LEVEL_INCLUDE "lattice/wave_fronts-inl.h"
//   #include "maths/each_level.h"
//   ...
//   KORVAT_LEVEL_VERSION(level, sweep_share)(f, share, ...);
//
// The named file is read once per level with these defined:
//   KORVAT_LEVEL_NAMESPACE  level_v4, level_v3 or level_baseline: the file
//                           puts its code in korvat::<anonymous>::<that>;
//   KORVAT_LEVEL_TARGET     a pragma that builds what follows for the level
//                           ("arch=x86-64-v4", "arch=x86-64-v3"; nothing at
//                           baseline); the file applies it between
//                           #pragma GCC push_options and pop_options, after
//                           its own #includes, so that no inline function of
//                           a shared header is built for a wider level;
//   KORVAT_LEVEL_AVX2       defined at x86-64-v3 and v4 (AVX2 and FMA);
//   KORVAT_LEVEL_AVX512     defined at x86-64-v4 only.
// and KORVAT_LEVEL_INCLUDE itself is undefined at the end. A per-level file
// may include another one (lattice/lanes-inl.h): it is then read once per
// level too. Every version must give the same bits (the same IEEE operations
// in the same order, -ffp-contract=off).
//
// Include it once per .cpp, after the headers of the code around it.
#if !defined(KORVAT_LEVEL_INCLUDE)
#error "name the per-level file in KORVAT_LEVEL_INCLUDE before including maths/each_level.h"
#endif

#include "maths/cpu_level.h"

#define KORVAT_LEVEL_NAMESPACE level_v4
#define KORVAT_LEVEL_TARGET _Pragma("GCC target(\"arch=x86-64-v4\")")
#define KORVAT_LEVEL_AVX2 1
#define KORVAT_LEVEL_AVX512 1
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET
#undef KORVAT_LEVEL_AVX2
#undef KORVAT_LEVEL_AVX512

#define KORVAT_LEVEL_NAMESPACE level_v3
#define KORVAT_LEVEL_TARGET _Pragma("GCC target(\"arch=x86-64-v3\")")
#define KORVAT_LEVEL_AVX2 1
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET
#undef KORVAT_LEVEL_AVX2

#define KORVAT_LEVEL_NAMESPACE level_baseline
#define KORVAT_LEVEL_TARGET
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET

#undef KORVAT_LEVEL_INCLUDE

// The version of the per-level function `name` that level `level` runs.
#define KORVAT_LEVEL_VERSION(level, name)                       \
  ((level) == ::korvat::maths::cpu_level::v4   ? level_v4::name \
   : (level) == ::korvat::maths::cpu_level::v3 ? level_v3::name \
                                               : level_baseline::name)
