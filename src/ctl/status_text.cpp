/*
 * Lays out one published view as a text screen: warnings first, then labelled rows, then the
 * D-bits grid. Reals from the state file are shown as their published text, while words are
 * formatted again from the typed values. When the slots are stale the grid keeps its marks, which
 * come from the state file, and loses only the amplitudes. Nothing is printed here; the caller
 * gets the whole string.
 */
#include <cstdint>

#include "ctl/dbits_grid.h"
#include "ctl/published_number.h"
#include "ctl/status_report.h"

namespace korvat::ctl {

namespace {

// "Label           : value\n", labels padded to one column.
void row(std::string& out, const char* label, const std::string& value) {
  std::string l = label;
  // Pads shorter labels, but would also cut a label longer than 16 characters.
  l.resize(16, ' ');
  out += l + ": " + value + "\n";
}

const std::string& text(const published_view& v, state_key k, int i = 0) {
  return v.state.text[state_line(k, i)];
}

}  // namespace

std::string format_status_text(const published_view& v, const status_context& c) {
  using K = state_key;
  const lattice_state& s = v.state;
  std::string out;
  // This warning and the next are independent, so both can lead the same summary.
  if (is_stale(v, c))
    out += "WARNING: the state file is " + fixed(v.age_seconds, 1) + " s old (more than " +
           fixed(c.max_age_seconds, 1) + " s):\n         the daemon is stuck or stopped.\n\n";
  // SLOTS_TICK is the last cycle that published every slot file: a later
  // batch that failed part way may have replaced some of them since.
  if (!v.slots_current)
    out += "WARNING: the slot files are not this cycle's: they may be stale or mixed.\n         " +
           (v.slots_tick
                ? "The last cycle to publish all of them was tick " + hex_word(*v.slots_tick) + ";"
                : std::string("No cycle has published all of them since the daemon started;")) +
           "\n         the slots directory may not be writable. Amplitudes not shown.\n\n";

  row(out, "State file", c.state_path + ", updated " + fixed(v.age_seconds, 1) + " s ago");
  row(out, "Tick", hex_word(s.tick) + " (" + std::to_string(s.tick) + ")");
  row(out, "Steps", std::to_string(s.step));
  // lock_state must already be a valid index into LOCK_STATE_NAMES, as must each of the bases into
  // BASE_LETTERS further down.
  row(out, "Lock state",
      std::string(LOCK_STATE_NAMES[static_cast<std::size_t>(s.lock_state)]) + " (gain " +
          text(v, K::LOCK_K) + ", damping " + text(v, K::LOCK_DAMP) + ")");
  row(out, "Kuramoto R", text(v, K::KURAMOTO_R));
  row(out, "Kuramoto Psi", text(v, K::KURAMOTO_PSI) + " rad");
  std::string bases;
  for (int b = 0; b < 4; ++b)
    bases +=
        std::string(b ? " " : "") + static_cast<char>('A' + b) + "=" +
        std::string(BASE_LETTERS[static_cast<std::size_t>(s.bases[static_cast<std::size_t>(b)])]);
  row(out, "Bases", bases);
  row(out, "D-bits",
      hex_word(s.d_bits) + ", " + std::to_string(s.active_modes) + " of 32 set (" +
          text(v, K::LATTICE_GLYPH_SYM) + ")");
  row(out, "Genome", hex_word(s.genome_fp));
  row(out, "Omega at tick", text(v, K::OMEGA_TICK) + " (z " + text(v, K::Z_TICK) + ")");
  row(out, "Spin maximum", text(v, K::T_SPIN_MAX));
  row(out, "Slots directory", c.slots_dir);

  out += "\nD-bits by strand and level (# set, . clear) with slot amplitudes:\n";
  // Ten spaces match the width of "strand 0  ". Each heading then takes 12 characters, like a cell
  // below: two spaces, the mark, a space, six for the amplitude and two spaces. Changing one width
  // means changing the other.
  std::string header = "          ";
  for (int l = 0; l < LEVELS; ++l) header += "  L" + std::to_string(l) + "        ";
  while (header.back() == ' ') header.pop_back();
  out += header + "\n";
  for (int strand = 0; strand < STRANDS; ++strand) {
    std::string line = "strand " + std::to_string(strand) + "  ";
    for (int l = 0; l < LEVELS; ++l) {
      line += "  ";
      // Mark and amplitude share one index: strand 2, level 3 is slot 11, so bit 11 of the word
      // and slots[11].
      line += bit_set(s.d_bits, strand, l) ? '#' : '.';
      // An amplitude such as 0.1234 takes six characters, and "stale " is padded to the same width
      // to keep the columns aligned.
      line += " " +
              (v.slots_current ? fixed(v.slots[static_cast<std::size_t>(slot_of(strand, l))], 4)
                               : std::string("stale ")) +
              "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace korvat::ctl
