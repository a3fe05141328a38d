// Reading DOS text files: a line ends at CR, CR LF or a bare LF; the file
// ends at its physical end or at the first Ctrl-Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "codec/dos_error.h"

namespace qbr {

// The longest line a text file the door reads may have: far beyond any
// real drop file, QBR.CFG or LIMITS.CTL, and short enough that passing over
// it costs next to nothing. A file with a longer line is no such file.
inline constexpr size_t kLongestTextLine = size_t{1} << 20;

class DosTextReader {
 public:
  // Text held in memory.
  explicit DosTextReader(std::string bytes);
  // Where a file's text comes from: each call gives its next bytes, the
  // empty text at its end. A failed read is the source's to report.
  using Source = std::function<std::string()>;
  // Called when a line runs past kLongestTextLine; the reading then stops,
  // as at the end of the file, unless it ends the door.
  using LongLine = std::function<void()>;
  // Text pulled from `source` a chunk at a time and only as far as the reads
  // ask: no more of a long line is held than its field takes.
  static DosTextReader Pulling(Source source, LongLine long_line = nullptr);

  // At the physical end or at a Ctrl-Z.
  bool AtEof();

  // A text line: up to the line end or `capacity` characters, then the rest
  // of the line is skipped. At the end of the file the empty text.
  std::string ReadText(size_t capacity);

  // A number by the number-line rule: characters of code 32 or below are
  // skipped across lines, then the word up to the next such character must
  // be a number (sign, digits or $ and hex digits; its first 32 characters
  // count) within 16 bits. At the end of the file the value is 0. Returns
  // kDosOk or kDosInvalidNumber. The rest of the line is not skipped.
  int ReadNumber(int16_t* value);

  // Skips the rest of the current line, its line end included.
  void SkipLine();

 private:
  DosTextReader() = default;
  // The byte at the reading position, or -1 at the end of the file.
  int Peek();
  template <typename Keep>
  void SkipWhile(Keep keep);
  bool AtLineEnd();
  void SkipLineEnd();
  // Skips are done when the next read needs them, so the rest of the last
  // line a reader asks for is never read at all.
  void DoPendingSkips();

  // Counts a byte of the current line; false once the line is too long.
  bool CountInLine(uint8_t c);

  std::string buffer_;  // the text, or the current chunk of the file
  size_t pos_ = 0;
  Source source_;  // empty for text held in memory
  LongLine long_line_;
  bool ended_ = false;
  int pending_skips_ = 0;
  size_t line_bytes_ = 0;  // of the current line, read or passed over
};

// The number-text rule: after leading blanks, an optional sign, then digits
// or a $ and hex digits, and nothing else. Anything else gives 0; a value
// beyond 16 bits is held at the nearest end of the 16-bit range (hex up to
// $FFFF wraps, as a 16-bit word).
int16_t NumberTextValue(std::string_view text);

// The shared core: is `text` exactly a sign and digits (or $ hex)? The value
// is returned unclamped in *value (saturated far beyond 16 bits).
bool ParseDosNumber(std::string_view text, int64_t* value, bool* hex);

}  // namespace qbr
