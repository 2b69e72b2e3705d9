// The one x86-64 level the process runs its kernels at: x86-64 (any
// x86-64 processor), x86-64-v3 (AVX2, FMA and the rest of that level) or
// x86-64-v4 (AVX-512 F, BW, CD, DQ and VL on top). The level is the only
// name of a code path: the processor is probed once, here, and the
// sine/cosine (maths/trig.h), the wave step, the readout and the drive map
// all run the version of the active level (maths/each_level.h builds and
// picks the kernels' versions), so they never disagree. KORVAT_CPU_LEVEL in
// the environment (x86-64, x86-64-v3 or x86-64-v4; v3 and v4 for short)
// lowers the level for a whole process, and force_cpu_level lowers or
// restores it for tests and benchmarks; neither can go past what the
// processor runs.
#pragma once

namespace korvat::maths {

enum class cpu_level { baseline, v3, v4 };

// The highest level this processor and operating system run.
cpu_level best_cpu_level();

// Whether the processor runs code built for level l.
bool cpu_level_runs(cpu_level l);

// Whether the processor has FMA, which x86-64-v3 requires and a processor
// below it may have too (the sine/cosine's scalar form follows it).
bool cpu_has_fma();

// The level the kernels run at now: the best one, or the one
// KORVAT_CPU_LEVEL names if the processor runs it, until force_cpu_level.
cpu_level active_cpu_level();

// Moves every kernel to level l; false (and nothing changes) when the
// processor cannot run it. For tests and benchmarks: no other thread may be
// in a kernel while it switches.
bool force_cpu_level(cpu_level l);

// Has force_cpu_level call follow(l) after each move to a level l, for a
// module above this one that keeps a choice of its own per level (the
// sine/cosine table). At most four; registered before main.
void follow_cpu_level(void (*follow)(cpu_level l));

// "x86-64", "x86-64-v3" or "x86-64-v4".
const char* cpu_level_name(cpu_level l);

// What KORVAT_CPU_LEVEL asked of the process.
enum class cpu_level_request {
  none,        // not set, or empty: the best level
  honoured,    // a level the processor runs
  unknown,     // no level's name: the best level
  unrunnable,  // a level above what the processor runs: the best level
};

struct level_choice {
  cpu_level_request request;
  cpu_level level;
};

// The level a process takes from KORVAT_CPU_LEVEL's value text (null when
// unset) on a processor whose best level is best.
level_choice choose_cpu_level(const char* text, cpu_level best);

// How the process's level was chosen, with the variable's value then in
// text (its first 63 bytes; empty for none).
cpu_level_request environment_cpu_level(const char*& text);

// Reads a level's name (or "baseline", "v3", "v4"); false for anything else.
bool parse_cpu_level(const char* text, cpu_level& l);

}  // namespace korvat::maths
