/*
 * Parses state text in a temporary library struct and fills the caller's lattice_state only after
 * the whole text is accepted, so a failed parse leaves out as it was.
 */
#include "ctl/state_reader.h"

#include <memory>

#include "libread/state_text.h"

namespace korvat::ctl {

void take_state(const korvat_state& from, lattice_state& out) {
  for (std::size_t i = 0; i < STATE_LINES; ++i) {
    // Assigning to a std::string copies the characters, so out outlives the struct that
    // parse_state frees on return.
    out.text[i] = korvat_state_value(&from, static_cast<int>(i));
    out.real[i] = from.real[i];
  }
  out.step = from.steps;
  out.genome_fp = from.genome_fp;
  out.tick = from.tick;
  out.d_bits = from.d_bits;
  out.lock_state = from.lock_state;
  for (std::size_t b = 0; b < 4; ++b) out.bases[b] = from.bases[b];
  out.active_modes = from.active_modes;
}

bool parse_state(std::string_view data, lattice_state& out, std::string& error) {
  const auto s = std::make_unique<korvat_state>();
  char why_text[512];
  read::message why(why_text, sizeof why_text);
  // Must precede the copy below, which writes data.size() bytes without knowing the room in text.
  if (data.size() > STATE_FILE_LIMIT) {
    why.printf("the file is larger than %zu bytes", STATE_FILE_LIMIT);
  } else {
    data.copy(s->text, data.size());
    if (read::parse_state_text(*s, data.size(), why)) {
      take_state(*s, out);
      return true;
    }
  }
  error = why_text;
  return false;
}

}  // namespace korvat::ctl
