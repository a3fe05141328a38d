// The letters as pages of paper, for the program that draws them as a PDF:
// one letter a page, its lines in one monospaced font that fills the page
// inside the margins a printer can print, so the fold line runs across the
// page's middle. Pure arithmetic and text, no drawing library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qbr {

// The margin no printer fails to print inside, in points (10 mm).
inline constexpr double kPrintableMargin = 72.0 * 10.0 / 25.4;
// The columns a letter is drawn in at least, however short its lines.
inline constexpr size_t kLetterColumns = 80;

// A monospaced font's measures, in ems: every character's advance, and how
// far its glyphs reach above and below the baseline.
struct FontMeasures {
  double advance = 0.6;
  double ascent = 0.9;
  double descent = 0.2;
};

// Where a page's lines go, in points from its top left corner.
struct PageGeometry {
  double font_size = 0;
  double pitch = 0;  // from one line's baseline to the next's
  double left = 0;   // where each line begins
  double first_baseline = 0;
};

// The geometry of `lines` lines of `columns` characters (at least
// kLetterColumns) on a page `width` by `height` points: the largest font
// that fits both ways inside the margins, the lines spread over the whole
// height between them and the block in the middle of the width, each line's
// glyphs centred on its share of the height.
PageGeometry FitOnPage(double width, double height, size_t columns, size_t lines,
                       const FontMeasures& font);

// The letters of a letters file, a chunk at a time, as pages: each page a
// letter's 65 lines, ended by LF with or without CR before it, each turned
// into UTF-8 from CP437 with its control characters in caret form; a last
// page may hold fewer (a file cut short), never none.
class LetterPages {
 public:
  void Add(std::string_view bytes);
  // The page that is full, or at the end (after End) what is left; false
  // when there is none.
  bool TakePage(std::vector<std::string>* page);
  void End();

 private:
  void EndLine();
  std::string line_;  // the line so far, as in the file
  std::vector<std::string> lines_;
  std::vector<std::vector<std::string>> pages_;
  bool ended_ = false;
};

// A line of the file as drawn: the UTF-8 of its CP437, its controls (but
// the CR of its line end) in caret form, the blanks at its end left off.
std::string DrawnLine(std::string_view line);

// How many characters a drawn line holds (its UTF-8 code points).
size_t CharactersOf(std::string_view utf8);

}  // namespace qbr
