// qbr-letters-pdf [--paper NAME]: the letters of a letters file, read from
// standard input, as a PDF on standard output, one letter a page. qbr
// --letters --pdf runs it, so that the door itself never loads cairo.
//
// The PDF is drawn by cairo's PDF surface with DejaVu Sans Mono, which has
// every CP437 character; cairo embeds the glyphs used with their Unicode
// text, so the PDF can be searched and pdftotext gives the letters back.
// The paper is libpaper's: NAME in any letter case, else PAPERSIZE, else
// /etc/papersize, as every Debian print tool takes it. With no letters it
// writes nothing. Exit status 0, or 1 with one line on standard error.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <paper.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desk/letter_pages.h"
#include "validation/mailer.h"

namespace {

constexpr char kFontFamily[] = "DejaVu Sans Mono";

int Refuse(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

struct Paper {
  std::string name;
  double width = 0;
  double height = 0;
};

// The paper named, or the system's; false, with `*why`, for a name libpaper
// does not know.
bool FindPaper(const char* named, Paper* paper, std::string* why) {
  paperinit();
  char* system = named == nullptr ? systempapername() : nullptr;
  const char* name = named != nullptr ? named : system != nullptr ? system : defaultpapername();
  const struct paper* info = paperinfo(name);
  if (info == nullptr) {
    *why = std::string("paper ") + name +
           ": not a paper size libpaper knows (a4, letter, legal, a5...)";
  } else {
    paper->name = papername(info);
    paper->width = paperpswidth(info);
    paper->height = paperpsheight(info);
  }
  std::free(system);
  paperdone();
  return info != nullptr;
}

// The font's file, as fontconfig finds it; empty when the family found is
// another, as fontconfig gives one for a font that is not installed.
std::string FontFile() {
  if (!FcInit()) return "";
  std::string file;
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono:style=Book"));
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, wanted, &result);
  FcChar8* family = nullptr;
  FcChar8* path = nullptr;
  if (found != nullptr && FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch &&
      std::strcmp(reinterpret_cast<const char*>(family), kFontFamily) == 0)
    file = reinterpret_cast<const char*>(path);
  if (found != nullptr) FcPatternDestroy(found);
  FcPatternDestroy(wanted);
  return file;
}

// What the PDF goes to: standard output, a write's error kept.
struct Sink {
  int error = 0;
};

cairo_status_t WriteOut(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

class Drawing {
 public:
  Drawing(const Paper& paper, FT_Face face) : paper_(paper), face_(face) {
    font_.advance = Ems(AdvanceOfZero());
    font_.ascent = Ems(face->ascender);
    font_.descent = Ems(-face->descender);
  }
  ~Drawing() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    if (font_face_ != nullptr) cairo_font_face_destroy(font_face_);
  }

  // One letter on a page of its own; false once drawing has failed.
  bool Page(const std::vector<std::string>& lines) {
    if (surface_ == nullptr && !Begin()) return false;
    size_t columns = 0;
    for (const std::string& line : lines) columns = std::max(columns, qbr::CharactersOf(line));
    const qbr::PageGeometry page =
        qbr::FitOnPage(paper_.width, paper_.height, columns, qbr::kLetterLines, font_);
    cairo_set_font_size(cr_, page.font_size);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      cairo_move_to(cr_, page.left, page.first_baseline + static_cast<double>(i) * page.pitch);
      cairo_show_text(cr_, lines[i].c_str());
    }
    cairo_show_page(cr_);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }

  // The PDF finished and written out; what went wrong, or empty.
  std::string Finish() {
    if (surface_ == nullptr) return failure_;
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    return Failure(cairo_surface_status(surface_));
  }

  std::string Failure(cairo_status_t status) const {
    if (sink_.error != 0) return std::string("standard output: ") + std::strerror(sink_.error);
    if (!failure_.empty()) return failure_;
    return status == CAIRO_STATUS_SUCCESS ? ""
                                          : std::string("cairo: ") + cairo_status_to_string(status);
  }
  cairo_status_t Status() const {
    return cr_ != nullptr ? cairo_status(cr_) : CAIRO_STATUS_SUCCESS;
  }

 private:
  bool Begin() {
    surface_ = cairo_pdf_surface_create_for_stream(WriteOut, &sink_, paper_.width, paper_.height);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, "Letters to mail");
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "qbr --letters --pdf");
    cr_ = cairo_create(surface_);
    font_face_ = cairo_ft_font_face_create_for_ft_face(face_, 0);
    // cairo may keep the face past this drawing; it lets the FreeType face
    // go when it lets the font go.
    static const cairo_user_data_key_t kFaceKey{};
    cairo_font_face_set_user_data(font_face_, &kFaceKey, face_,
                                  [](void* face) { FT_Done_Face(static_cast<FT_Face>(face)); });
    cairo_set_font_face(cr_, font_face_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }
  long AdvanceOfZero() const {
    if (FT_Load_Char(face_, '0', FT_LOAD_NO_SCALE) != 0) return face_->max_advance_width;
    return face_->glyph->metrics.horiAdvance;
  }
  double Ems(long units) const {
    return static_cast<double>(units) / static_cast<double>(face_->units_per_EM);
  }

  Paper paper_;
  FT_Face face_;
  qbr::FontMeasures font_;
  Sink sink_;
  std::string failure_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  cairo_font_face_t* font_face_ = nullptr;
};

int Run(int argc, char** argv) {
  const char* named = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--paper") == 0 && i + 1 < argc)
      named = argv[++i];
    else
      return Refuse(std::string("usage: ") + argv[0] + " [--paper NAME] < letters > letters.pdf");
  }
  // The paper and the font first: a bad name is said even with no letters.
  Paper paper;
  std::string why;
  if (!FindPaper(named, &paper, &why)) return Refuse(why);
  const std::string font = FontFile();
  if (font.empty())
    return Refuse(std::string("the font ") + kFontFamily +
                  " is not installed (Debian: apt-get install fonts-dejavu-core)");
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.c_str(), 0, &face) != 0)
    return Refuse(font + ": cannot be read as a font");

  int code = 0;
  {
    Drawing drawing(paper, face);
    qbr::LetterPages pages;
    std::vector<std::string> page;
    std::vector<char> chunk(65536);
    bool drawn = true;
    for (;;) {
      ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Refuse(std::string("standard input: ") + std::strerror(errno));
      if (n == 0) break;
      pages.Add(std::string_view(chunk.data(), static_cast<size_t>(n)));
      while (drawn && pages.TakePage(&page)) drawn = drawing.Page(page);
      if (!drawn) break;
    }
    pages.End();
    while (drawn && pages.TakePage(&page)) drawn = drawing.Page(page);
    std::string failure = drawn ? drawing.Finish() : drawing.Failure(drawing.Status());
    if (!failure.empty()) code = Refuse(failure);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}
