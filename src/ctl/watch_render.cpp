/*
 * Turns one watch_input into the text rows of the live view. render_watch picks one of three
 * pictures, a size complaint, a waiting screen or the lattice picture, and paints it onto a canvas
 * of character cells whose lines() it returns. Painting uses fixed coordinates and a later write
 * replaces an earlier one, so order matters where texts share a row, as when a label goes over its
 * rule. The drawing helpers count on the minimum size having been checked, and draw_lattice also
 * on view and history being non-null.
 */
#include "ctl/watch_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ctl/dbits_grid.h"
#include "ctl/published_number.h"

namespace korvat::ctl {

namespace {

// The characters of one style of drawing.
struct glyphs {
  const char* set;
  const char* clear;
  const char* rule;
  const char* psi;
  const char* spark[9];  // 0 to 8 eighths of a cell, bottom up
  const char* bar[8];    // 1 to 8 eighths of a cell, left to right
};

constexpr glyphs UTF8 = {"■",
                         "·",
                         "─",
                         "Ψ",
                         {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"},
                         {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"}};
// The seven partial bar steps are empty, so bar() drops a fraction of a cell here: 70 eighths draw
// eight # and nothing for the last six eighths.
constexpr glyphs ASCII = {"#",
                          ".",
                          "-",
                          "Psi",
                          {" ", "_", "_", ".", ".", "-", "-", "=", "#"},
                          {"", "", "", "", "", "", "", "#"}};

constexpr const char LOCK_LETTERS[] = "PSFL";

// A grid of character cells; text is placed glyph by glyph and clipped.
class canvas {
 public:
  canvas(int rows, int cols)
      : cols_(cols), cells_(static_cast<std::size_t>(rows * cols), std::string(" ")) {}

  // Writes text (UTF-8, one column per character) from (row, col) on.
  void put(int row, int col, const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
      // The lead byte gives the length: Ψ starts with 0xCE and takes two bytes, ■ with 0xE2 and
      // takes three. A stray continuation byte counts as one character, so the loop still moves
      // on.
      std::size_t len = 1;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      set(row, col++, text.substr(i, len));
      i += len;
    }
  }
  void set(int row, int col, const std::string& glyph) {
    // The column needs its own test, since a column past the edge would otherwise land in the next
    // row. The last test amounts to row >= rows.
    if (row < 0 || col < 0 || col >= cols_ || row * cols_ >= static_cast<int>(cells_.size()))
      return;
    cells_[static_cast<std::size_t>(row * cols_ + col)] = glyph;
  }
  void centre(int row, const std::string& text, int width_of_text) {
    put(row, std::max(0, (cols_ - width_of_text) / 2), text);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (std::size_t r = 0; r * static_cast<std::size_t>(cols_) < cells_.size(); ++r) {
      std::string line;
      for (int c = 0; c < cols_; ++c)
        line += cells_[r * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c)];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  int cols() const { return cols_; }

 private:
  int cols_;
  std::vector<std::string> cells_;
};

int text_width(const std::string& s) {
  int n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void rule(canvas& cv, int row, const glyphs& g, const std::string& label = "") {
  for (int c = 0; c < cv.cols(); ++c) cv.set(row, c, g.rule);
  if (!label.empty()) cv.put(row, 2, " " + label + " ");
}

// A horizontal bar of value/full over width cells, in eighths where the
// glyphs allow.
std::string bar(double value, double full, int width, const glyphs& g) {
  const double share = std::clamp(value / full, 0.0, 1.0);
  // At 80 columns a slot bar has 16 cells: 1.1 of 2.0 is 70.4 eighths, rounded to 70, so eight
  // full cells and then bar[5], the six-eighths glyph. The result is not padded to width.
  const int eighths = static_cast<int>(std::lround(share * width * 8));
  std::string s;
  for (int i = 0; i < eighths / 8; ++i) s += g.bar[7];
  if (eighths % 8 != 0) s += g.bar[eighths % 8 - 1];
  return s;
}

std::string age_text(double seconds) {
  return seconds < 100.0 ? fixed(seconds, 1) + " s" : fixed(seconds, 0) + " s";
}

void draw_waiting(canvas& cv, const watch_input& in, int rows) {
  const int mid = rows / 2 - 3;
  cv.centre(mid, "waiting for the daemon", 22);
  // The reason, wrapped to the width.
  const int width = cv.cols() - 4;
  std::string rest = in.problem;
  int row = mid + 2;
  while (!rest.empty() && row < mid + 5) {
    std::string piece = rest.substr(0, static_cast<std::size_t>(width));
    if (static_cast<int>(rest.size()) > width) {
      // Break at the last space that fits; a word longer than the line is cut at the width.
      // Position 0 is refused because it would leave an empty piece and spend one of the three
      // rows on nothing.
      const std::size_t space = piece.rfind(' ');
      if (space != std::string::npos && space > 0) piece.resize(space);
    }
    rest.erase(0, piece.size());
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    cv.centre(row++, piece, text_width(piece));
  }
  cv.put(mid + 6, 2, "state file: " + in.state_path);
  cv.put(mid + 7, 2, "slots:      " + in.slots_dir);
}

void draw_lattice(canvas& cv, const watch_input& in, const glyphs& g) {
  const published_view& v = *in.view;
  const lattice_state& s = v.state;
  const auto text = [&](state_key k) { return s.text[state_line(k)]; };

  // Left panel: the D-bits grid and the Kuramoto figures.
  cv.put(2, 1, "D-bits " + hex_word(s.d_bits));
  cv.put(3, 1, "          L0 L1 L2 L3");
  for (int strand = 0; strand < STRANDS; ++strand) {
    cv.put(4 + strand, 1, "strand " + std::to_string(strand));
    for (int l = 0; l < LEVELS; ++l)
      cv.put(4 + strand, 12 + 3 * l, bit_set(s.d_bits, strand, l) ? g.set : g.clear);
  }
  cv.put(12, 1,
         std::to_string(s.active_modes) + " of 32 set, " + text(state_key::LATTICE_GLYPH_SYM));
  cv.put(14, 1, "lock " + std::string(LOCK_STATE_NAMES[static_cast<std::size_t>(s.lock_state)]));
  cv.put(15, 1, "R    " + text(state_key::KURAMOTO_R));
  cv.put(16, 1, std::string(g.psi) + (in.utf8 ? "    " : "  ") + text(state_key::KURAMOTO_PSI));
  std::string bases = "bases";
  for (std::size_t b = 0; b < 4; ++b)
    bases += " " + std::string(BASE_LETTERS[static_cast<std::size_t>(s.bases[b])]);
  cv.put(17, 1, bases);

  // Right: the 32 slot amplitudes (0 to 2.0), slots 1..16 and 17..32;
  // slots of another cycle are not shown beside this one's bits.
  const int left = 25;
  const int column = (cv.cols() - left) / 2;
  // Four columns go to the label and seven to the figure with its gaps. At 80 columns, column is
  // 27 and bar_width 16, so the second half starts at 52 and its figures at 73.
  const int bar_width = column - 4 - 7;
  // Not "the slots of tick X": a batch that failed part way after that
  // cycle may have replaced some of them.
  if (!v.slots_current) {
    cv.put(4, left, "SLOTS STALE OR MIXED: not this cycle's files");
    if (v.slots_tick) {
      cv.put(6, left, "the last cycle to publish all of them");
      cv.put(7, left, "was tick " + hex_word(*v.slots_tick));
    } else {
      cv.put(6, left, "no cycle has published all of them");
      cv.put(7, left, "since the daemon started");
    }
    cv.put(8, left, "(is the slots directory writable?)");
  }
  // Row 2 + k % 16 stays above the rule in row 18; k = 20 goes to row 6 of the second half. When
  // the slots are not current the loop draws nothing, which keeps the notice above from being
  // overwritten.
  for (int k = 0; k < SHOWN_SLOTS && v.slots_current; ++k) {
    const int row = 2 + k % 16;
    const int col = left + (k / 16) * column;
    std::string label = "D" + std::to_string(k + 1);
    label.resize(4, ' ');
    const double a = v.slots[static_cast<std::size_t>(k)];
    cv.put(row, col, label + bar(a, 2.0, bar_width, g));
    cv.put(row, col + 4 + bar_width + 1, fixed(a, 3));
  }

  // Bottom: R and the lock state over the cycles seen.
  const watch_history& h = *in.history;
  const int width = cv.cols() - 7;
  const std::vector<history_column> cols = h.columns(static_cast<std::size_t>(width));
  double lo = 0.0, hi = 0.0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // The first column seeds both ends; starting from 0.0 would stretch the scale down to zero and
    // flatten small changes in R.
    lo = i ? std::min(lo, cols[i].R) : cols[i].R;
    hi = i ? std::max(hi, cols[i].R) : cols[i].R;
  }
  rule(cv, 18, g,
       "R over the last " + std::to_string(h.size()) + " cycles, " + fixed(lo, 4) + " to " +
           fixed(hi, 4));
  cv.put(19, 1, "R");
  cv.put(21, 1, "lock");
  // At 80 columns width is 73; ten columns of history then start at 69 and end at 78, and columns
  // 1 to 4 stay free for the labels.
  const int first = 6 + width - static_cast<int>(cols.size());  // newest at the right edge
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // A flat history has no range to divide by, so it is drawn at mid-height.
    const double share = hi > lo ? (cols[i].R - lo) / (hi - lo) : 0.5;
    // Two stacked cells make one 16-step column, and the minimum of 1 keeps the lowest R visible.
    // Height 11 fills the lower cell and three eighths of the upper; height 5 leaves the upper one
    // blank.
    const int height = 1 + static_cast<int>(std::lround(share * 15.0));  // 1..16 eighths
    const int col = first + static_cast<int>(i);
    cv.set(19, col, g.spark[std::max(0, height - 8)]);
    cv.set(20, col, g.spark[std::min(8, height)]);
    cv.set(21, col, std::string(1, LOCK_LETTERS[std::clamp(cols[i].lock_state, 0, 3)]));
  }

  const double rate = h.cycle_rate();
  cv.put(22, 1,
         rate > 0.0
             ? "rate " + fixed(rate, 3) + " cycles/s (" + fixed(1.0 / rate, 2) + " s a cycle)"
             : std::string("rate: needs two cycles"));
}

}  // namespace

std::vector<std::string> render_watch(const watch_input& in, int rows, int cols) {
  if (rows < 1 || cols < 1) return {};
  canvas cv(rows, cols);
  const glyphs& g = in.utf8 ? UTF8 : ASCII;
  // Checked before any drawing at fixed rows and columns; on a very small terminal the message
  // itself is clipped by canvas::set.
  if (rows < WATCH_MIN_ROWS || cols < WATCH_MIN_COLS) {
    cv.put(0, 0,
           "korvatctl watch needs " + std::to_string(WATCH_MIN_COLS) + "x" +
               std::to_string(WATCH_MIN_ROWS) + ", this terminal is " + std::to_string(cols) + "x" +
               std::to_string(rows));
    cv.put(1, 0, "q quits");
    return cv.lines();
  }

  std::string title = " korvatctl watch";
  if (in.view != nullptr) {
    const lattice_state& s = in.view->state;
    title += "   tick " + hex_word(s.tick) + " (" + std::to_string(s.tick) + ")   step " +
             std::to_string(s.step);
  }
  cv.put(0, 0, title);
  rule(cv, 1, g);

  // This branch must return, because draw_lattice dereferences the view without a test.
  if (in.view == nullptr) {
    draw_waiting(cv, in, rows);
    cv.put(rows - 1, 1, "q quit");
    return cv.lines();
  }

  draw_lattice(cv, in, g);
  // An mtime ahead of now counts as age zero.
  const double age = std::max(0.0, in.now - in.view->mtime);
  const std::string updated = "updated " + age_text(age) + " ago";
  cv.put(22, cols - 1 - static_cast<int>(updated.size()), updated);
  if (age > in.max_age_seconds)
    cv.put(rows - 1, 1,
           "q quit   STALE: no new cycle for " + age_text(age) + ", waiting for the daemon");
  else
    cv.put(rows - 1, 1, "q quit");
  return cv.lines();
}

}  // namespace korvat::ctl
