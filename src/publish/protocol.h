// What the daemon publishes and where: the paths and names of its files,
// the lines they hold and the words those lines are made of. The daemon's
// writers and its readers (korvatctl) take every such name from here, and
// each side keeps its own writer or parser, so the two meet only in this
// header; doc/reading.md is the same contract in prose, and doc/hacking.md
// keeps its versions and how to change it. Depends on nothing, so a reader
// includes it without linking anything of the daemon.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace korvat {

namespace protocol_detail {

// A path "dir/name" made at compile time, so each part is written once.
template <std::size_t N>
struct path_text {
  char text[N];
};

template <std::size_t D, std::size_t F>
constexpr path_text<D + F> join_path(const char (&dir)[D], const char (&name)[F]) {
  path_text<D + F> p{};  // D - 1 + "/" + F - 1 + NUL
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < D; ++i) p.text[at++] = dir[i];
  p.text[at++] = '/';
  for (std::size_t i = 0; i + 1 < F; ++i) p.text[at++] = name[i];
  return p;
}

inline constexpr char STATE_DIR[] = "/run/lattice";
inline constexpr char STATE_NAME[] = "state";
inline constexpr char MARKER_NAME[] = "cycle";
inline constexpr auto STATE_PATH = join_path(STATE_DIR, STATE_NAME);
inline constexpr auto MARKER_PATH = join_path(STATE_DIR, MARKER_NAME);

}  // namespace protocol_detail

// ---- Where

// The state file's directory: the state file, the cycle marker and the
// daemon's instance lock.
inline constexpr const char* STATE_DIR_PATH = protocol_detail::STATE_DIR;
inline constexpr const char* STATE_FILE_NAME = protocol_detail::STATE_NAME;
inline constexpr const char* STATE_FILE_PATH = protocol_detail::STATE_PATH.text;
inline constexpr const char* CYCLE_MARKER_NAME = protocol_detail::MARKER_NAME;
inline constexpr const char* CYCLE_MARKER_PATH = protocol_detail::MARKER_PATH.text;
// The daemon's own lock (mode 0600) beside them: no reader opens or locks it.
inline constexpr const char* LOCK_FILE_NAME = "lock";

// The slots directory unless --slots names another.
inline constexpr const char* DEFAULT_SLOTS_DIR = "/lattice/slots";

// The kernel attribute the bit word goes to (often write-only).
inline constexpr const char* BIT_WORD_PATH = "/sys/phi/d_bits_in";

// Temporaries the daemon renames over its files are named
// ".korvat-tmp.<pid>.<tag>": hidden, and never a number.
inline constexpr char TEMPORARY_PREFIX[] = ".korvat-tmp.";

// ---- Words

// A 32-bit word (a tick, the D-bits word, the genome) in the state file and
// the cycle marker: "0x" and eight upper-case hexadecimal digits.
inline constexpr char WORD_FORMAT[] = "0x%08X";

// ---- Slot files: SLOTS/1 .. SLOTS/4096, one "%.16f\n" number each

inline constexpr int SLOT_FILES = 4096;
inline constexpr char SLOT_NAME_FORMAT[] = "%d";  // the slot's number, from 1
// Files 1..32 hold the 32 normalised slot amplitudes (slot k in file k + 1);
// the others blends of them.
inline constexpr int AMPLITUDE_SLOT_FILES = 32;
inline constexpr char SLOT_LINE_FORMAT[] = "%.16f\n";
// Room for a slot line, terminator included: "%.16f" of the largest double
// is 326 characters.
inline constexpr std::size_t SLOT_LINE_MAX = 400;

// ---- The bit word: one line, written in one write()

inline constexpr char BIT_WORD_LINE_FORMAT[] = "0x%08X\n";

// ---- The state file: 39 "KEY=value\n" lines, the keys in this order

// How a line's value is written; the readers' check of each kind is theirs
// (a reader's korvat_value_kind has the same numbers).
enum class state_kind : int {
  text,   // printable UTF-8
  dims,   // "%dx%dx%d+T%d"
  count,  // an unsigned decimal
  word,   // WORD_FORMAT
  real,   // fixed point, "%.Nf"
  lock,   // one of LOCK_STATE_NAMES
  base,   // one of BASE_LETTERS
  glyph,  // one of GLYPH_NAMES
};

// The state file's rows, in the file's order: key, kind, and the printf
// form the writer gives the value (a form without a conversion is the
// value itself). This list is the only one: the line numbers (state_key),
// the keys and kinds readers check (STATE_ROWS) and the writer's forms all
// come from it. The numbered runs (KURAMOTO_BASE_A.._D, STRAND_A_L0.._H_L7)
// share one kind and one form.
#define KORVAT_STATE_ROWS(ROW)                                             \
  ROW(LATTICE_VERSION, text, "Kuramoto-Wave-ZQR")                          \
  ROW(REPRESENTATION, text, "(theta,amp) per cell — S1 x R+")              \
  ROW(ZQR_OPERATOR, text, "L_n(z)=PHI_COEFF*sqrt(Fn*Pn*2^n)*Omega^n*1eff") \
  ROW(LATTICE_DIMS, dims, "%dx%dx%d+T%d")                                  \
  ROW(EFFECTIVE_STATES, count, "%llu")                                     \
  ROW(LATTICE_STEPS, count, "%llu")                                        \
  ROW(LATTICE_GENOME_FP, word, "0x%08X")                                   \
  ROW(LATTICE_TICK, word, "0x%08X")                                        \
  ROW(LATTICE_D_BITS, word, "0x%08X")                                      \
  ROW(LATTICE_SUBSTRATE, text, "kuramoto_wave_zqr")                        \
  ROW(PHI_COEFF, real, "%.16f")                                            \
  ROW(LAMBDA_PHI_TICK, real, "%.8f")                                       \
  ROW(OMEGA_TICK, real, "%.8f")                                            \
  ROW(Z_TICK, real, "%.8f")                                                \
  ROW(ONE_EFF_N0, real, "%.8f")                                            \
  ROW(ONE_EFF_N7, real, "%.8f")                                            \
  ROW(LOCK_STATE, lock, "%s")                                              \
  ROW(LOCK_K, real, "%.4f")                                                \
  ROW(LOCK_DAMP, real, "%.4f")                                             \
  ROW(T_SPIN_MAX, real, "%.6f")                                            \
  ROW(T_FWD_MAX, real, "%.6f")                                             \
  ROW(SQRT_PHI_THRESHOLD, real, "%.16f")                                   \
  ROW(OMEGA0, real, "%.6f")                                                \
  ROW(KURAMOTO_R, real, "%.8f")                                            \
  ROW(KURAMOTO_PSI, real, "%.8f")                                          \
  ROW(KURAMOTO_BASE_A, base, "%s")                                         \
  ROW(KURAMOTO_BASE_B, base, "%s")                                         \
  ROW(KURAMOTO_BASE_C, base, "%s")                                         \
  ROW(KURAMOTO_BASE_D, base, "%s")                                         \
  ROW(LATTICE_GLYPH_SYM, glyph, "%s")                                      \
  ROW(LATTICE_ACTIVE_MODES, count, "%d")                                   \
  ROW(STRAND_A_L0, real, "%.8f")                                           \
  ROW(STRAND_B_L1, real, "%.8f")                                           \
  ROW(STRAND_C_L2, real, "%.8f")                                           \
  ROW(STRAND_D_L3, real, "%.8f")                                           \
  ROW(STRAND_E_L4, real, "%.8f")                                           \
  ROW(STRAND_F_L5, real, "%.8f")                                           \
  ROW(STRAND_G_L6, real, "%.8f")                                           \
  ROW(STRAND_H_L7, real, "%.8f")

// Line numbers (from 0) of the state file by key.
enum class state_key : int {
#define KORVAT_STATE_KEY(name, kind, form) name,
  KORVAT_STATE_ROWS(KORVAT_STATE_KEY)
#undef KORVAT_STATE_KEY
};

struct state_row {
  std::string_view key;
  state_kind kind;
  const char* form;  // a literal: printf checks the writer's values against it
};

inline constexpr state_row STATE_ROWS[] = {
#define KORVAT_STATE_ROW(name, kind, form) {#name, state_kind::kind, form},
    KORVAT_STATE_ROWS(KORVAT_STATE_ROW)
#undef KORVAT_STATE_ROW
};

inline constexpr std::size_t STATE_LINES = std::size(STATE_ROWS);

// Index of a key's line; the key k lines after `first` for the numbered runs.
constexpr std::size_t state_line(state_key first, int k = 0) {
  return static_cast<std::size_t>(static_cast<int>(first) + k);
}

// A line's row; the one of `first` for a whole numbered run.
constexpr const state_row& state_row_of(state_key key) { return STATE_ROWS[state_line(key)]; }

// The names LOCK_STATE, KURAMOTO_BASE_A.._D and LATTICE_GLYPH_SYM take, in
// the daemon's numbering of lock states (PLUCK = 0 ...), bases (0 ... 3)
// and glyphs (fewest active modes first).
inline constexpr std::array<std::string_view, 4> LOCK_STATE_NAMES = {"PLUCK", "SUSTAIN", "FINETUNE",
                                                                     "LOCK"};
inline constexpr std::array<std::string_view, 4> BASE_LETTERS = {"A", "C", "G", "T"};
inline constexpr std::array<std::string_view, 6> GLYPH_NAMES = {"void",   "2-fold", "3-fold",
                                                                "4-fold", "6-fold", "8-fold"};

// Room for the 39 lines with every number at its widest, terminator
// included: no state file is longer.
inline constexpr std::size_t STATE_FILE_MAX = 16384;

static_assert(STATE_LINES == 39);
static_assert(state_line(state_key::STRAND_H_L7) == STATE_LINES - 1);

namespace protocol_detail {
// Whether the n rows from first have one kind and one form, as a numbered
// run written by one loop must.
constexpr bool one_run(state_key first, int n) {
  const state_row& a = state_row_of(first);
  for (int i = 1; i < n; ++i) {
    const state_row& b = STATE_ROWS[state_line(first, i)];
    if (b.kind != a.kind || std::string_view(b.form) != a.form) return false;
  }
  return true;
}
}  // namespace protocol_detail

static_assert(protocol_detail::one_run(state_key::KURAMOTO_BASE_A, 4));
static_assert(protocol_detail::one_run(state_key::STRAND_A_L0, 8));
static_assert(std::string_view(state_row_of(state_key::LATTICE_TICK).form) == WORD_FORMAT);

// ---- The cycle marker: eight "KEY=value\n" lines, the keys in this order
//
//   RUN=<the daemon's start, ns since the epoch, "%llu">
//   CYCLE=<cycles this daemon has begun to publish, "%llu">
//   PHASE=publishing | published
//   TICK=<the latest cycle's tick, a word>
//   SLOTS_TICK= STATE_TICK= BITS_TICK=<the tick of the last cycle of this
//       RUN that published all of that kind of file, a word, or "none">
//   PID=<the daemon's process id, "%ld">
//
// A daemon before the PID= line wrote the first seven.

#define KORVAT_MARKER_KEYS(KEY) \
  KEY(RUN) KEY(CYCLE) KEY(PHASE) KEY(TICK) KEY(SLOTS_TICK) KEY(STATE_TICK) KEY(BITS_TICK) KEY(PID)

enum class marker_key : int {
#define KORVAT_MARKER_KEY(name) name,
  KORVAT_MARKER_KEYS(KORVAT_MARKER_KEY)
#undef KORVAT_MARKER_KEY
};

inline constexpr std::string_view MARKER_KEYS[] = {
#define KORVAT_MARKER_KEY(name) #name,
    KORVAT_MARKER_KEYS(KORVAT_MARKER_KEY)
#undef KORVAT_MARKER_KEY
};

inline constexpr std::size_t MARKER_LINES = std::size(MARKER_KEYS);
inline constexpr std::size_t MARKER_LINES_BEFORE_PID = 7;

constexpr std::size_t marker_line(marker_key k) { return static_cast<std::size_t>(k); }

inline constexpr std::string_view PHASE_PUBLISHING = "publishing";
inline constexpr std::string_view PHASE_PUBLISHED = "published";
// A target's tick before this RUN first published all of it.
inline constexpr std::string_view NO_TICK = "none";

// Room for the eight lines, terminator included: no marker is longer.
inline constexpr std::size_t CYCLE_MARKER_MAX = 256;

static_assert(marker_line(marker_key::PID) == MARKER_LINES - 1);
static_assert(MARKER_LINES_BEFORE_PID == marker_line(marker_key::PID));

}  // namespace korvat
