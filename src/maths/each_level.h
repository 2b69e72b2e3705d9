// Builds a kernel's per-level code once for each processor level
// (maths/cpu_level.h), and picks the version a level runs. The kernel's .cpp
// names the file that holds that code, then includes this one:
//
//   #define KORVAT_LEVEL_INCLUDE "lattice/wave_sweep-inl.h"
//   #include "maths/each_level.h"
//   ...
//   KORVAT_LEVEL_VERSION(level, sweep_share)(f, share, ...);
//
// The named file is read once per level (a pass) with these defined:
//   KORVAT_LEVEL_NAMESPACE  level_v4, level_v3 or level_baseline;
//   KORVAT_LEVEL_TARGET     a pragma that builds what follows for the level
//                           ("arch=x86-64-v4", "arch=x86-64-v3"; nothing at
//                           baseline);
//   KORVAT_LEVEL_AVX2       defined at x86-64-v3 and v4 (AVX2 and FMA);
//   KORVAT_LEVEL_AVX512     defined at x86-64-v4 only;
//   KORVAT_LEVEL_TOGGLE     defined at every other pass, for the guards;
// and each pass's namespace holds BUILT_LEVEL, the level it is built for.
// KORVAT_LEVEL_INCLUDE itself is undefined at the end. Every version must
// give the same bits (the same IEEE operations in the same order,
// -ffp-contract=off).
//
// A per-level file is written in one form:
//
//   #if defined(KORVAT_LATTICE_LANES_INL_H) == defined(KORVAT_LEVEL_TOGGLE)
//   #if defined(KORVAT_LATTICE_LANES_INL_H)
//   #undef KORVAT_LATTICE_LANES_INL_H
//   #else
//   #define KORVAT_LATTICE_LANES_INL_H
//   #endif
//   #include ...              (every header first, then)
//   KORVAT_LEVEL_BEGIN        (the level's target, korvat::<anonymous>::<level>)
//   ... the code, its helpers KORVAT_ALWAYS_INLINE inline ...
//   KORVAT_LEVEL_END
//   #endif
//
// The toggled guard lets it be included by several per-level files of one
// pass (lattice/lanes-inl.h is): it is read once in each pass that includes
// it, as long as no pass between two such passes leaves it out (the wave
// step reads lanes-inl.h at v4 and v3 only, which is fine). Its headers
// come before KORVAT_LEVEL_BEGIN, so no inline function of a shared header
// is built for a wider level. A helper that a per-level function calls is always inlined
// into it, so that it is built for the caller's level.
//
// Define KORVAT_LEVEL_INCLUDE and include this once per .cpp, after the
// headers of the code around it. Without KORVAT_LEVEL_INCLUDE, or from a
// header that a pass reads, it gives only the macros: any header may
// include it for KORVAT_ALWAYS_INLINE, the one way src/ asks for a function
// to be always inlined.
#if !defined(KORVAT_MATHS_EACH_LEVEL_H)
#define KORVAT_MATHS_EACH_LEVEL_H

#include "maths/cpu_level.h"

// Before `inline` on a function; after the capture on a lambda:
// `[&] KORVAT_ALWAYS_INLINE (auto i) { ... }`.
#define KORVAT_ALWAYS_INLINE [[gnu::always_inline]]

// Open and close a per-level file's code (see above).
// clang-format off
#define KORVAT_LEVEL_BEGIN                        \
  _Pragma("GCC push_options") KORVAT_LEVEL_TARGET \
  namespace korvat { namespace { namespace KORVAT_LEVEL_NAMESPACE {
#define KORVAT_LEVEL_END } } } _Pragma("GCC pop_options")
// clang-format on

// The version of the per-level name `name` that level `level` runs.
#define KORVAT_LEVEL_VERSION(level, name)                       \
  ((level) == ::korvat::maths::cpu_level::v4   ? level_v4::name \
   : (level) == ::korvat::maths::cpu_level::v3 ? level_v3::name \
                                               : level_baseline::name)

#endif  // KORVAT_MATHS_EACH_LEVEL_H

// The passes; not again from a header that a pass reads.
#if defined(KORVAT_LEVEL_INCLUDE) && !defined(KORVAT_LEVEL_NAMESPACE)

namespace korvat {
namespace {
namespace level_v4 {
inline constexpr maths::cpu_level BUILT_LEVEL = maths::cpu_level::v4;
}
namespace level_v3 {
inline constexpr maths::cpu_level BUILT_LEVEL = maths::cpu_level::v3;
}
namespace level_baseline {
inline constexpr maths::cpu_level BUILT_LEVEL = maths::cpu_level::baseline;
}
}  // namespace
}  // namespace korvat

#define KORVAT_LEVEL_NAMESPACE level_v4
#define KORVAT_LEVEL_TARGET _Pragma("GCC target(\"arch=x86-64-v4\")")
#define KORVAT_LEVEL_AVX2 1
#define KORVAT_LEVEL_AVX512 1
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET
#undef KORVAT_LEVEL_AVX2
#undef KORVAT_LEVEL_AVX512

#define KORVAT_LEVEL_TOGGLE
#define KORVAT_LEVEL_NAMESPACE level_v3
#define KORVAT_LEVEL_TARGET _Pragma("GCC target(\"arch=x86-64-v3\")")
#define KORVAT_LEVEL_AVX2 1
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET
#undef KORVAT_LEVEL_AVX2
#undef KORVAT_LEVEL_TOGGLE

#define KORVAT_LEVEL_NAMESPACE level_baseline
#define KORVAT_LEVEL_TARGET
#include KORVAT_LEVEL_INCLUDE
#undef KORVAT_LEVEL_NAMESPACE
#undef KORVAT_LEVEL_TARGET

#undef KORVAT_LEVEL_INCLUDE

#endif  // KORVAT_LEVEL_INCLUDE
