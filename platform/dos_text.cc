/*
 * Walks text held whole in memory by DOS rules, where CR, LF or the pair ends a line and the first
 * Ctrl-Z ends the file. Reads share one position: ReadText takes a line together with its end,
 * while ReadNumber stops right after its word, so a caller wanting the next line calls SkipLine
 * between. ReadNumber and NumberTextValue parse alike but differ on range: the first refuses a
 * number beyond 16 bits, the second holds it at the nearest limit.
 */
#include "platform/dos_text.h"

#include "platform/platform.h"

namespace qbr {

namespace {
constexpr char kCtrlZ = 26;
// High enough to fail each 16-bit range check, low enough that one more step of times 16 plus 15
// stays far inside int64_t, however long the digits run.
constexpr int64_t kSaturate = int64_t{1} << 40;

int16_t HoldIn16Bits(int64_t value, bool hex) {
  // A hex number names a 16-bit word: $FFFF is -1, as DOS tools read it.
  int64_t magnitude = value < 0 ? -value : value;
  if (hex && magnitude <= 0xFFFF) {
    int32_t word = static_cast<int16_t>(static_cast<uint16_t>(magnitude));
    // The word is negated in 32 bits because -32768 has no 16-bit opposite: -$FFFF gives 1, and
    // -$8000 comes back as -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(value < 0 ? -word : word));
  }
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}
}  // namespace

DosTextReader::DosTextReader(std::string bytes) : bytes_(std::move(bytes)) {
  size_t z = bytes_.find(kCtrlZ);
  end_ = (z == std::string::npos) ? bytes_.size() : z;
}

bool DosTextReader::AtLineEnd() const {
  return pos_ >= end_ || bytes_[pos_] == '\r' || bytes_[pos_] == '\n';
}

void DosTextReader::SkipLineEnd() {
  if (pos_ >= end_) return;
  if (bytes_[pos_] == '\r') {
    ++pos_;
    // CR LF counts as one end; LF CR would count as two, with an empty line between.
    if (pos_ < end_ && bytes_[pos_] == '\n') ++pos_;
  } else if (bytes_[pos_] == '\n') {
    ++pos_;
  }
}

void DosTextReader::SkipLine() {
  while (!AtLineEnd()) ++pos_;
  SkipLineEnd();
}

std::string DosTextReader::ReadText(size_t capacity) {
  std::string text;
  while (!AtLineEnd() && text.size() < capacity) text.push_back(bytes_[pos_++]);
  SkipLine();
  return text;
}

int DosTextReader::ReadNumber(int16_t* value) {
  *value = 0;
  while (pos_ < end_ && static_cast<uint8_t>(bytes_[pos_]) <= 32) ++pos_;
  // Line ends are blanks here, so the number may come from a later line; with nothing left the
  // value stays 0 and there is no error.
  if (pos_ >= end_) return kDosOk;
  size_t start = pos_;
  while (pos_<end_&& static_cast<uint8_t>(bytes_[pos_])> 32) ++pos_;
  std::string_view word(bytes_.data() + start, pos_ - start);
  // pos_ is already past the whole word, so the cut-off tail is not read as the next number.
  if (word.size() > 32) word = word.substr(0, 32);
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
  // Only leading spaces are passed over: "60 " fails on its last character and gives 0, the same
  // as a real zero.
  if (!ParseDosNumber(text.substr(i), &number, &hex)) return 0;
  return HoldIn16Bits(number, hex);
}

}  // namespace qbr
