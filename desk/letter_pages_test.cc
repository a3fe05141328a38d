#include "desk/letter_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "validation/mailer.h"

namespace qbr {
namespace {

// DejaVu Sans Mono's measures.
const FontMeasures kMono{0.602, 0.928, 0.236};

// 65 lines and 80 columns fill the page inside the 10 mm margins: the font
// as large as both ways allow, the lines over the whole height, the block
// in the middle of the width; a wider letter gets a smaller font.
TEST(FitOnPageTest, TheLetterFillsThePageInsideItsMargins) {
  const struct {
    const char* paper;
    double width, height;
    size_t columns;
  } kCases[] = {
      {"A4", 595.276, 841.89, 80},
      {"Letter", 612, 792, 80},
      {"A5", 419.528, 595.276, 80},
      {"A4, a return address of 35", 595.276, 841.89, 85},
      {"A4, short lines", 595.276, 841.89, 20},
  };
  for (const auto& c : kCases) {
    const PageGeometry page = FitOnPage(c.width, c.height, c.columns, kLetterLines, kMono);
    const double columns = static_cast<double>(std::max<size_t>(c.columns, 80));
    const double block = columns * kMono.advance * page.font_size;
    // Inside the margins both ways, and touching them one way.
    EXPECT_GE(page.left, kPrintableMargin - 1e-9) << c.paper;
    EXPECT_NEAR(page.left * 2 + block, c.width, 1e-6) << c.paper;
    EXPECT_LE(page.font_size, page.pitch) << c.paper;
    EXPECT_TRUE(std::abs(page.left - kPrintableMargin) < 1e-6 ||
                std::abs(page.font_size - page.pitch) < 1e-9)
        << c.paper;
    EXPECT_NEAR(page.pitch * kLetterLines, c.height - 2 * kPrintableMargin, 1e-6) << c.paper;
    // The first line's glyphs below the top margin, the last's above the
    // bottom one, and the fold line (33 of 65) across the middle.
    EXPECT_GE(page.first_baseline - kMono.ascent * page.font_size, kPrintableMargin - page.pitch)
        << c.paper;
    const double last = page.first_baseline + 64 * page.pitch;
    EXPECT_LE(last + kMono.descent * page.font_size, c.height - kPrintableMargin + page.pitch)
        << c.paper;
    const double fold =
        page.first_baseline + 32 * page.pitch + (kMono.descent - kMono.ascent) / 2 * page.font_size;
    EXPECT_NEAR(fold, c.height / 2, 1e-6) << c.paper;
  }
  // A4 is as wide as it allows, Letter as tall.
  EXPECT_NEAR(FitOnPage(595.276, 841.89, 80, 65, kMono).left, kPrintableMargin, 1e-6);
  const PageGeometry letter = FitOnPage(612, 792, 80, 65, kMono);
  EXPECT_DOUBLE_EQ(letter.font_size, letter.pitch);
}

std::vector<std::vector<std::string>> Pages(const std::vector<std::string>& chunks) {
  LetterPages pages;
  std::vector<std::vector<std::string>> all;
  std::vector<std::string> page;
  for (const std::string& chunk : chunks) {
    pages.Add(chunk);
    while (pages.TakePage(&page)) all.push_back(page);
  }
  pages.End();
  while (pages.TakePage(&page)) all.push_back(page);
  return all;
}

TEST(LetterPagesTest, ALetterAPage) {
  const std::string two = MailerLetter("J\x94rg M\x81ller", "M\x81hlenweg 5", "M\x81nchen 80331",
                                       "BBS", "3", "4", "2", "CODE1") +
                          MailerLetter("Ann Lee", "9 Oak", "Town 1", "BBS", "3", "4", "2", "CODE2");
  // However the file comes in chunks, even one byte at a time.
  std::vector<std::string> bytes;
  for (char c : two) bytes.emplace_back(1, c);
  for (const auto& pages : {Pages({two}), Pages(bytes)}) {
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& page : pages) ASSERT_EQ(page.size(), 65u);
    EXPECT_EQ(pages[0][16], std::string(33, ' ') + "J\u00f6rg M\u00fcller");
    EXPECT_EQ(pages[0][17], std::string(33, ' ') + "M\u00fchlenweg 5");
    EXPECT_EQ(pages[1][45], std::string(34, ' ') + "CODE2");
    // Empty lines stay, blanks at a line's end go.
    EXPECT_EQ(pages[1][0], "");
    EXPECT_EQ(pages[1][4], std::string(73, ' ') + "______");
  }
}

TEST(LetterPagesTest, LinesAsTheFileHasThem) {
  const auto pages = Pages({"one\r\ntwo\nthree \r\n\x1b[2J\x07\xc9\xcd\xbb\r\n\x9b", "fin", "al"});
  ASSERT_EQ(pages.size(), 1u);
  // A file cut short: its last page holds what there is.
  EXPECT_EQ(pages[0], (std::vector<std::string>{"one", "two", "three", "^[[2J^G\u2554\u2550\u2557",
                                                "\u00a2final"}));
  EXPECT_TRUE(Pages({}).empty());
  EXPECT_TRUE(Pages({""}).empty());
  EXPECT_EQ(CharactersOf("\u2554\u2550x"), 3u);
}

}  // namespace
}  // namespace qbr
