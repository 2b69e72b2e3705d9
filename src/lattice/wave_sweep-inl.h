// Which sweep the wave step's version for a processor level runs, read once
// per level through maths/each_level.h: by fronts of vectors where the
// level has AVX2 (lattice/wave_fronts-inl.h), row by row below it, where
// the front sweep is slower than the straightforward step
// (lattice/wave_rows-inl.h says by how much). It holds no code of its own.
#if defined(KORVAT_LEVEL_AVX2)
#include "lattice/wave_fronts-inl.h"
#else
#include "lattice/wave_rows-inl.h"
#endif
