/*
 * Turns the raw bytes of a state file into typed fields in one forward pass. parse_state_text
 * splits the text into lines, holds each key against the row at the same position, and hands the
 * value to take_value, which picks the check by the row's kind and fills the matching field. The
 * first fault stops the pass with a message, leaving the fields partly filled, so the state is
 * usable only after a true result. Newlines become NULs only once every check has passed, which
 * keeps the text whole for the messages.
 */
#include "libread/state_text.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "libread/numbers.h"

namespace korvat::read {

namespace {

using K = state_key;

// The position found is what the state stores for locks, bases and glyphs, so reordering a name
// table changes the numbers callers see. -1 means no such name.
template <std::size_t N>
int index_in(const std::array<std::string_view, N>& names, std::string_view v) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == v) return static_cast<int>(i);
  return -1;
}

// Valid UTF-8 without control characters: safe to print and to put in JSON.
bool printable_text(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    std::uint32_t cp;
    // The lead byte tells how many continuation bytes follow and gives the top bits of the code
    // point. E2 82 AC starts with more = 1 + 1 and cp = 2, then grows to 0x82 and 0x20AC.
    if ((c & 0xE0) == 0xC0)
      more = 1, cp = c & 0x1Fu;
    else if ((c & 0xF0) == 0xE0)
      more = 2, cp = c & 0x0Fu;
    else if ((c & 0xF8) == 0xF0)
      more = 3, cp = c & 0x07u;
    else
      return false;
    // The last continuation byte must lie inside the text, which makes the reads below stay in
    // bounds.
    if (i + static_cast<std::size_t>(more) >= t.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3Fu);
    }
    // The smallest code point that needs each length, indexed by more. C0 80 decodes to 0, below
    // 0x80, and is refused as an overlong form; surrogates and values past 0x10FFFF are refused
    // too.
    const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// "%dx%dx%d+T%d" with non-negative numbers.
bool dims_text(std::string_view t) {
  // The separator expected after each number; the NUL says that nothing follows the last.
  const char seps[4] = {'x', 'x', '+', '\0'};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part == 3) {
      if (i >= t.size() || t[i] != 'T') return false;
      ++i;
    }
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // Each number needs a digit and may have nine at most, so 999999999 is the largest and fits a
    // 32-bit int.
    if (i == start || i - start > 9) return false;
    if (seps[part] != '\0') {
      if (i >= t.size() || t[i] != seps[part]) return false;
      ++i;
    }
  }
  return i == t.size();
}

// Takes a line counted from 0 and prints it counted from 1. It returns the message so that callers
// can append the reason.
message& where(message& why, std::size_t line) {
  return why.printf("line %zu (", line + 1) << STATE_ROWS[line].key << ")";
}

const char* expected_form(korvat_value_kind k) {
  switch (k) {
    case KORVAT_TEXT: return "printable text";
    case KORVAT_DIMS: return "dimensions like 64x64x64+T64";
    case KORVAT_COUNT: return "an unsigned decimal number";
    case KORVAT_WORD: return "a word like 0x0000ABCD";
    case KORVAT_REAL: return "a decimal number like 0.12345678";
    case KORVAT_LOCK: return "PLUCK, SUSTAIN, FINETUNE or LOCK";
    case KORVAT_BASE: return "A, C, G or T";
    case KORVAT_GLYPH: return "void, 2-fold, 3-fold, 4-fold, 6-fold or 8-fold";
  }
  return "";
}

// Checks one value of the given line and stores it typed; false with why.
bool take_value(std::size_t line, std::string_view v, korvat_state& out, message& why) {
  const korvat_value_kind kind = kind_of(line);
  // Two results are kept apart: status is what a number reader said, ok is the outcome of the
  // other checks. Both must be good for the value to pass.
  number_status status = number_status::ok;
  bool ok = true;
  // Lines of other kinds keep this 0.0, so real has a defined entry for each line checked.
  out.real[line] = 0.0;
  switch (kind) {
    case KORVAT_TEXT: ok = !v.empty() && printable_text(v); break;
    case KORVAT_DIMS: ok = dims_text(v); break;
    case KORVAT_COUNT: {
      std::uint64_t n = 0;
      status = read_count(v, n);
      if (status == number_status::ok) {
        if (line == state_line(K::EFFECTIVE_STATES)) out.effective_states = n;
        if (line == state_line(K::LATTICE_STEPS)) out.steps = n;
        if (line == state_line(K::LATTICE_ACTIVE_MODES)) {
          // The modes are counted in a 32-bit word, so no more than 32 can be set.
          ok = n <= 32;
          out.active_modes = static_cast<int>(n);
        }
      }
      break;
    }
    case KORVAT_WORD: {
      std::uint32_t w = 0;
      status = read_word(v, w);
      if (line == state_line(K::LATTICE_GENOME_FP)) out.genome_fp = w;
      if (line == state_line(K::LATTICE_TICK)) out.tick = w;
      if (line == state_line(K::LATTICE_D_BITS)) out.d_bits = w;
      break;
    }
    case KORVAT_REAL: status = read_real(v, out.real[line]); break;
    case KORVAT_LOCK: ok = (out.lock_state = index_in(LOCK_STATE_NAMES, v)) >= 0; break;
    case KORVAT_BASE:
      // The subtraction needs the base lines to be consecutive rows starting at KURAMOTO_BASE_A,
      // in the order of bases.
      ok = (out.bases[line - state_line(K::KURAMOTO_BASE_A)] = index_in(BASE_LETTERS, v)) >= 0;
      break;
    case KORVAT_GLYPH: ok = (out.glyph = index_in(GLYPH_NAMES, v)) >= 0; break;
  }
  // Told apart from a malformed value, since this is how printf writes a non-finite number.
  if (status == number_status::not_a_number) {
    where(why, line) << ": value is not a number: ";
    why.quoted(v);
    return false;
  }
  if (status != number_status::ok || !ok) {
    where(why, line) << ": ";
    why.quoted(v) << " is not " << expected_form(kind);
    return false;
  }
  return true;
}

}  // namespace

// The cast holds because the static_asserts in the header tie the two enums together number for
// number.
korvat_value_kind kind_of(std::size_t line) {
  return static_cast<korvat_value_kind>(STATE_ROWS[line].kind);
}

bool parse_state_text(korvat_state& s, std::size_t size, message& why) {
  char* const text = s.text;
  const std::string_view data(text, size);
  if (data.empty()) {
    why << "the file is empty";
    return false;
  }
  // One byte must stay free for the NUL written at text[size], so a file that fills the buffer
  // exactly is refused.
  if (size >= sizeof s.text) {
    why.printf("the file is larger than %zu bytes", sizeof s.text - 1);
    return false;
  }
  // Values are later read as C strings, and a NUL inside one would end it early.
  if (data.find('\0') != std::string_view::npos) {
    why << "the file holds a NUL byte";
    return false;
  }

  std::size_t line = 0;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) {
      why.printf("the file is cut short: line %zu has no newline", line + 1);
      return false;
    }
    // Must come before STATE_ROWS[line] is used, as line would be one past the last row.
    if (line == STATE_LINES) {
      why.printf("the file has more than %zu lines", STATE_LINES);
      return false;
    }
    const std::string_view line_text = data.substr(pos, end - pos);
    // The first '=' splits the line, so a value may hold more of them. With none, key is the whole
    // line, and the test of eq refuses even a bare correct key.
    const std::size_t eq = line_text.find('=');
    const std::string_view key = line_text.substr(0, eq);
    if (eq == std::string_view::npos || key != STATE_ROWS[line].key) {
      why.printf("line %zu: expected key ", line + 1) << STATE_ROWS[line].key << ", found ";
      if (eq == std::string_view::npos) {
        why << "no key=value pair ";
        why.quoted(line_text);
      } else {
        why.quoted(key);
      }
      return false;
    }
    if (!take_value(line, line_text.substr(eq + 1), s, why)) return false;
    // An offset from the start of text, so it still holds in a copy of the state. A line at 100
    // with a 12-byte key has its value at 100 + 12 + 1 = 113.
    s.value_at[line] = static_cast<std::uint16_t>(pos + eq + 1);
    pos = end + 1;
    ++line;
  }
  if (line < STATE_LINES) {
    why.printf("the file is cut short: %zu of %zu lines", line, STATE_LINES);
    return false;
  }
  // Compared after the loop, when both lines have been read. A word of 0x0000000B has three bits
  // set, so the count must be 3.
  const int bits = std::popcount(s.d_bits);
  if (s.active_modes != bits) {
    where(why, state_line(K::LATTICE_ACTIVE_MODES))
        .printf(": %d active modes, but LATTICE_D_BITS has %d bits set", s.active_modes, bits);
    return false;
  }
  // Each value ends at its line's end.
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] == '\n') text[i] = '\0';
  text[size] = '\0';
  return true;
}

}  // namespace korvat::read
