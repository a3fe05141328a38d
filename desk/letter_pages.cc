#include "desk/letter_pages.h"

#include <algorithm>

#include "codec/cp437.h"
#include "common/types.h"
#include "validation/mailer.h"

namespace qbr {

PageGeometry FitOnPage(double width, double height, size_t columns, size_t lines,
                       const FontMeasures& font) {
  PageGeometry page;
  columns = std::max(columns, kLetterColumns);
  lines = std::max<size_t>(lines, 1);
  const double inner_width = width - 2 * kPrintableMargin;
  const double inner_height = height - 2 * kPrintableMargin;
  page.pitch = inner_height / static_cast<double>(lines);
  // No taller than its share of the height: one line's glyphs never meet
  // the next's much, and never a narrower page's edge.
  page.font_size =
      std::min(inner_width / (static_cast<double>(columns) * font.advance), page.pitch);
  page.left = (width - static_cast<double>(columns) * font.advance * page.font_size) / 2;
  page.first_baseline =
      kPrintableMargin + page.pitch / 2 + (font.ascent - font.descent) / 2 * page.font_size;
  return page;
}

std::string DrawnLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  std::string drawn;
  AppendCp437AsUtf8(CaretNotation(line), &drawn);
  return drawn;
}

size_t CharactersOf(std::string_view utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void LetterPages::Add(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(at));
      return;
    }
    line_.append(bytes.substr(at, end - at));
    EndLine();
    at = end + 1;
  }
}

void LetterPages::EndLine() {
  lines_.push_back(DrawnLine(line_));
  line_.clear();
  if (lines_.size() == static_cast<size_t>(kLetterLines)) {
    pages_.push_back(std::move(lines_));
    lines_.clear();
  }
}

void LetterPages::End() {
  if (ended_) return;
  ended_ = true;
  if (!line_.empty()) EndLine();
  if (!lines_.empty()) pages_.push_back(std::move(lines_));
  lines_.clear();
}

bool LetterPages::TakePage(std::vector<std::string>* page) {
  if (pages_.empty()) return false;
  *page = std::move(pages_.front());
  pages_.erase(pages_.begin());
  return true;
}

}  // namespace qbr
