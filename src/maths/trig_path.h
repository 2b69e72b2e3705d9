// Which backend and code path the sine/cosine of maths/trig.h run on, for
// tests, benchmarks and the daemon's diagnostics. The path follows the
// process's processor level (maths/cpu_level.h): AVX-512 at x86-64-v4,
// AVX2 at x86-64-v3, scalar below. With the C library every path makes the
// same C library calls.
#pragma once

#include "maths/cpu_level.h"

namespace korvat::maths {

enum class trig_path { scalar, avx2, avx512 };

// The path of level l, and the level a path needs.
trig_path trig_path_for(cpu_level l);
cpu_level cpu_level_of(trig_path p);

// "sleef" or "libm", as the build was configured.
const char* maths_backend_name();

// "scalar", "avx2" or "avx512".
const char* trig_path_name(trig_path p);

// Whether this processor can run path p (scalar always can).
bool trig_path_supported(trig_path p);

// The path the start-up selection takes: that of the active level.
trig_path best_trig_path();

// The path the functions of maths/trig.h run on now.
trig_path active_trig_path();

// Switches every function of maths/trig.h to path p; false (and nothing
// changes) if the processor cannot run it. For tests and benchmarks only:
// no other thread may be using the module while it switches.
bool force_trig_path(trig_path p);

}  // namespace korvat::maths
