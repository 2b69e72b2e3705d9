#include "ctl/state_reader.h"

#include <bit>
#include <cstdio>

#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

using K = state_key;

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
    if ((c & 0xE0) == 0xC0)
      more = 1, cp = c & 0x1Fu;
    else if ((c & 0xF0) == 0xE0)
      more = 2, cp = c & 0x0Fu;
    else if ((c & 0xF8) == 0xF0)
      more = 3, cp = c & 0x07u;
    else
      return false;
    if (i + static_cast<std::size_t>(more) >= t.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3Fu);
    }
    const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// "%dx%dx%d+T%d" with non-negative numbers.
bool dims_text(std::string_view t) {
  const char seps[4] = {'x', 'x', '+', '\0'};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part == 3) {
      if (i >= t.size() || t[i] != 'T') return false;
      ++i;
    }
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start || i - start > 9) return false;
    if (seps[part] != '\0') {
      if (i >= t.size() || t[i] != seps[part]) return false;
      ++i;
    }
  }
  return i == t.size();
}

// Shows a value in a message, cut short and with unprintable bytes escaped.
std::string quoted(std::string_view v) {
  std::string q = "'";
  std::size_t shown = 0;
  for (const char ch : v) {
    if (++shown > 40) {
      q += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      q += ch;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      q += esc;
    }
  }
  return q + "'";
}

std::string where(std::size_t line) {
  return "line " + std::to_string(line + 1) + " (" + std::string(STATE_KEYS[line]) + ")";
}

const char* expected_form(value_kind k) {
  switch (k) {
    case value_kind::text: return "printable text";
    case value_kind::dims: return "dimensions like 64x64x64+T64";
    case value_kind::count: return "an unsigned decimal number";
    case value_kind::word: return "a word like 0x0000ABCD";
    case value_kind::real: return "a decimal number like 0.12345678";
    case value_kind::lock: return "PLUCK, SUSTAIN, FINETUNE or LOCK";
    case value_kind::base: return "A, C, G or T";
    case value_kind::glyph: return "void, 2-fold, 3-fold, 4-fold, 6-fold or 8-fold";
  }
  return "";
}

// Checks one value of the given line and stores it typed; false with error.
bool take_value(std::size_t line, std::string_view v, lattice_state& out, std::string& error) {
  const value_kind kind = kind_of(line);
  number_status status = number_status::ok;
  bool ok = true;
  switch (kind) {
    case value_kind::text: ok = !v.empty() && printable_text(v); break;
    case value_kind::dims: ok = dims_text(v); break;
    case value_kind::count: {
      std::uint64_t n = 0;
      status = read_count(v, n);
      if (status == number_status::ok) {
        if (line == state_line(K::LATTICE_STEPS)) out.step = n;
        if (line == state_line(K::LATTICE_ACTIVE_MODES)) {
          ok = n <= 32;
          out.active_modes = static_cast<int>(n);
        }
      }
      break;
    }
    case value_kind::word: {
      std::uint32_t w = 0;
      status = read_word(v, w);
      if (line == state_line(K::LATTICE_GENOME_FP)) out.genome_fp = w;
      if (line == state_line(K::LATTICE_TICK)) out.tick = w;
      if (line == state_line(K::LATTICE_D_BITS)) out.d_bits = w;
      break;
    }
    case value_kind::real: status = read_real(v, out.real[line]); break;
    case value_kind::lock: ok = (out.lock_state = index_in(LOCK_STATE_NAMES, v)) >= 0; break;
    case value_kind::base:
      ok = (out.bases[line - state_line(K::KURAMOTO_BASE_A)] = index_in(BASE_LETTERS, v)) >= 0;
      break;
    case value_kind::glyph: ok = index_in(GLYPH_NAMES, v) >= 0; break;
  }
  if (status == number_status::not_a_number) {
    error = where(line) + ": value is not a number: " + quoted(v);
    return false;
  }
  if (status != number_status::ok || !ok) {
    error = where(line) + ": " + quoted(v) + " is not " + expected_form(kind);
    return false;
  }
  out.text[line] = std::string(v);
  return true;
}

}  // namespace

value_kind kind_of(std::size_t line) {
  switch (static_cast<K>(line)) {
    case K::LATTICE_VERSION:
    case K::REPRESENTATION:
    case K::ZQR_OPERATOR:
    case K::LATTICE_SUBSTRATE: return value_kind::text;
    case K::LATTICE_DIMS: return value_kind::dims;
    case K::EFFECTIVE_STATES:
    case K::LATTICE_STEPS:
    case K::LATTICE_ACTIVE_MODES: return value_kind::count;
    case K::LATTICE_GENOME_FP:
    case K::LATTICE_TICK:
    case K::LATTICE_D_BITS: return value_kind::word;
    case K::LOCK_STATE: return value_kind::lock;
    case K::LATTICE_GLYPH_SYM: return value_kind::glyph;
    default: break;
  }
  const std::size_t base_a = state_line(K::KURAMOTO_BASE_A);
  if (line >= base_a && line < base_a + 4) return value_kind::base;
  return value_kind::real;
}

bool parse_state(std::string_view data, lattice_state& out, std::string& error) {
  if (data.empty()) {
    error = "the file is empty";
    return false;
  }
  if (data.size() > STATE_FILE_LIMIT) {
    error = "the file is larger than " + std::to_string(STATE_FILE_LIMIT) + " bytes";
    return false;
  }
  if (data.find('\0') != std::string_view::npos) {
    error = "the file holds a NUL byte";
    return false;
  }

  std::size_t line = 0;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) {
      error = "the file is cut short: line " + std::to_string(line + 1) + " has no newline";
      return false;
    }
    if (line == STATE_LINES) {
      error = "the file has more than " + std::to_string(STATE_LINES) + " lines";
      return false;
    }
    const std::string_view text = data.substr(pos, end - pos);
    const std::size_t eq = text.find('=');
    const std::string_view key = text.substr(0, eq);
    if (eq == std::string_view::npos || key != STATE_KEYS[line]) {
      error = "line " + std::to_string(line + 1) + ": expected key " +
              std::string(STATE_KEYS[line]) + ", found " +
              (eq == std::string_view::npos ? "no key=value pair " + quoted(text) : quoted(key));
      return false;
    }
    if (!take_value(line, text.substr(eq + 1), out, error)) return false;
    pos = end + 1;
    ++line;
  }
  if (line < STATE_LINES) {
    error = "the file is cut short: " + std::to_string(line) + " of " +
            std::to_string(STATE_LINES) + " lines";
    return false;
  }
  const int bits = std::popcount(out.d_bits);
  if (out.active_modes != bits) {
    error = where(state_line(K::LATTICE_ACTIVE_MODES)) + ": " + std::to_string(out.active_modes) +
            " active modes, but LATTICE_D_BITS has " + std::to_string(bits) + " bits set";
    return false;
  }
  return true;
}

}  // namespace korvat::ctl
