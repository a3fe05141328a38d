/*
 * Reads lines and numbers from DOS text through one cursor, pos_ in buffer_, which Peek refills
 * from the source when a chunk is used up. ReadText and SkipLine only note that a line is to be
 * skipped; the next read or AtEof carries that out first. Once ended_ is set, by the end of the
 * data, a Ctrl-Z or an overlong line, it stays set and Peek gives only -1. Number parsing is
 * separate from the cursor, so NumberTextValue shares it.
 */
#include "codec/dos_text.h"

#include <utility>

namespace qbr {

namespace {
constexpr char kCtrlZ = 26;

uint8_t Code(char c) {
  return static_cast<uint8_t>(c);
}
// Clamping after each digit keeps the next step, at most 2^40 * 16 + 15, well inside 64 bits.
constexpr int64_t kSaturate = int64_t{1} << 40;

int16_t HoldIn16Bits(int64_t value, bool hex) {
  // A hex number names a 16-bit word: $FFFF is -1, as DOS tools read it.
  int64_t magnitude = value < 0 ? -value : value;
  if (hex && magnitude <= 0xFFFF) {
    // Held in 32 bits so that -32768 can be negated; -$FFFF comes out as 1.
    int32_t word = static_cast<int16_t>(static_cast<uint16_t>(magnitude));
    return static_cast<int16_t>(static_cast<uint16_t>(value < 0 ? -word : word));
  }
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}
}  // namespace

DosTextReader::DosTextReader(std::string bytes) : buffer_(std::move(bytes)) {}

DosTextReader DosTextReader::Pulling(Source source, LongLine long_line) {
  DosTextReader reader;
  reader.source_ = std::move(source);
  reader.long_line_ = std::move(long_line);
  return reader;
}

bool DosTextReader::CountInLine(uint8_t c) {
  if (c == '\r' || c == '\n') {
    line_bytes_ = 0;
    return true;
  }
  if (++line_bytes_ <= kLongestTextLine) return true;
  // Set before the callback, so that reading has stopped even if the callback returns.
  ended_ = true;
  if (long_line_) long_line_();
  return false;
}

// Does not consume the byte, but may replace buffer_, which makes pointers into it stale.
int DosTextReader::Peek() {
  if (ended_) return -1;
  if (pos_ >= buffer_.size()) {
    if (!source_) {
      ended_ = true;
      return -1;
    }
    pos_ = 0;
    buffer_ = source_();
    if (buffer_.empty()) {
      ended_ = true;
      return -1;
    }
  }
  uint8_t c = static_cast<uint8_t>(buffer_[pos_]);
  if (c == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  return c;
}

// Moves on over the bytes that `keep` accepts, a whole chunk at a time, up to
// the first other byte or the end of the file.
template <typename Keep>
void DosTextReader::SkipWhile(Keep keep) {
  while (Peek() >= 0) {
    const char* bytes = buffer_.data();
    size_t i = pos_;
    while (i < buffer_.size() && bytes[i] != kCtrlZ && keep(static_cast<uint8_t>(bytes[i]))) {
      // pos_ may stay behind here: ended_ is set, so it is not read again.
      if (!CountInLine(static_cast<uint8_t>(bytes[i]))) return;
      ++i;
    }
    pos_ = i;
    // Stopping inside the chunk means a refused byte or a Ctrl-Z; otherwise the next Peek fetches
    // more.
    if (i < buffer_.size()) return;
  }
}

bool DosTextReader::AtLineEnd() {
  int c = Peek();
  return c < 0 || c == '\r' || c == '\n';
}

void DosTextReader::SkipLineEnd() {
  int c = Peek();
  if (c == '\r') {
    ++pos_;
    // This Peek may pull a new chunk, so a CR and LF split between chunks still count as one line
    // end.
    if (Peek() == '\n') ++pos_;
  } else if (c == '\n') {
    ++pos_;
  }
  line_bytes_ = 0;
}

void DosTextReader::DoPendingSkips() {
  for (; pending_skips_ > 0; --pending_skips_) {
    SkipWhile([](uint8_t c) { return c != '\r' && c != '\n'; });
    SkipLineEnd();
  }
}

bool DosTextReader::AtEof() {
  // After the "x" of "x\r\n" is read, only the line end is left; without this skip the file would
  // not seem ended.
  DoPendingSkips();
  return Peek() < 0;
}

void DosTextReader::SkipLine() {
  ++pending_skips_;
}

std::string DosTextReader::ReadText(size_t capacity) {
  DoPendingSkips();
  std::string text;
  // AtLineEnd must come first: its Peek makes sure that buffer_[pos_] exists.
  while (text.size() < capacity && !AtLineEnd() && CountInLine(Code(buffer_[pos_])))
    text.push_back(buffer_[pos_++]);
  SkipLine();
  return text;
}

int DosTextReader::ReadNumber(int16_t* value) {
  *value = 0;
  DoPendingSkips();
  SkipWhile([](uint8_t c) { return c <= 32; });
  if (Peek() < 0) return kDosOk;
  // Only the first 32 characters of the word count; the rest is passed over.
  std::string word;
  while (word.size() < 32 && Peek() > 32 && CountInLine(Code(buffer_[pos_])))
    word.push_back(buffer_[pos_++]);
  // Done before parsing, so a bad word is consumed too and the next read starts after it.
  SkipWhile([](uint8_t c) { return c > 32; });
  int64_t number = 0;
  bool hex = false;
  if (!ParseDosNumber(word, &number, &hex)) return kDosInvalidNumber;
  // A number that does not fit 16 bits is as bad as no number.
  bool fits =
      hex ? (number >= -0xFFFF && number <= 0xFFFF) : (number >= INT16_MIN && number <= INT16_MAX);
  if (!fits) return kDosInvalidNumber;
  *value = HoldIn16Bits(number, hex);
  return kDosOk;
}

bool ParseDosNumber(std::string_view text, int64_t* value, bool* hex) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  *hex = i < text.size() && text[i] == '$';
  if (*hex) ++i;
  // Refuses an empty text, a lone sign and a lone $; *value is then left untouched.
  if (i >= text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (*hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (*hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    n = n * (*hex ? 16 : 10) + digit;
    if (n > kSaturate) n = kSaturate;
  }
  *value = negative ? -n : n;
  return true;
}

int16_t NumberTextValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t number = 0;
  bool hex = false;
  if (!ParseDosNumber(text.substr(i), &number, &hex)) return 0;
  // Unlike ReadNumber, which refuses 99999, this holds it at 32767.
  return HoldIn16Bits(number, hex);
}

}  // namespace qbr
