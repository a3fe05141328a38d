// Shared value types: texts of fixed capacity and 16-bit arithmetic. The
// capacities and the wrap-around are the door's behaviour, so they live in
// the types rather than in scattered casts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbr {

// A text of 8-bit characters that keeps at most Capacity of them; assigning a
// longer text keeps its first Capacity characters.
template <size_t Capacity>
class ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255);

 public:
  static constexpr size_t kCapacity = Capacity;

  ShortString() = default;
  ShortString(std::string_view s) : text_(s.substr(0, Capacity)) {}
  ShortString(const std::string& s) : ShortString(std::string_view(s)) {}
  ShortString(const char* s) : ShortString(std::string_view(s)) {}
  template <size_t Other>
  ShortString(const ShortString<Other>& other) : ShortString(other.str()) {}

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  operator std::string_view() const { return text_; }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool full() const { return text_.size() >= Capacity; }
  char operator[](size_t i) const { return text_[i]; }
  char& operator[](size_t i) { return text_[i]; }

  // Adds a character unless the text is full.
  void Append(char c) {
    if (!full()) text_.push_back(c);
  }
  void DropLast() {
    if (!text_.empty()) text_.pop_back();
  }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

using Text255 = ShortString<255>;

// The low 16 bits of a wider sum, as a signed 16-bit number.
inline int16_t Wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

// The low 8 bits of a wider sum.
inline uint8_t Wrap8(int32_t value) {
  return static_cast<uint8_t>(static_cast<uint32_t>(value));
}

inline char Byte(int value) {
  return static_cast<char>(static_cast<uint8_t>(value));
}
inline uint8_t Code(char c) {
  return static_cast<uint8_t>(c);
}

// Letters a to z become capitals; every other character is kept.
inline char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A letter's capital and small form: a to z, and the letters code page 437
// has in both cases (Ç ç, Ü ü, É é, Ä ä, Å å, Æ æ, Ö ö, Ñ ñ). Every other
// character is kept.
char CapitalLetter(char c);
char SmallLetter(char c);

// Every letter small, then a capital at each word start (after a blank); the
// code page's letters count as letters, those without a capital staying
// small. "J\x99RG M\x9aLLER" (JÖRG MÜLLER) becomes Jörg Müller.
std::string ProperCase(std::string_view text);
// ProperCase of a city line, where a word of two letters after a comma is a
// state or province and keeps its capitals: SPRINGFIELD, IL is
// Springfield, IL.
std::string ProperCaseCity(std::string_view text);
// ProperCase as the door did it when it made its older codes from names:
// A to Z alone change case, and only a to z begin a word.
std::string AsciiProperCase(std::string_view text);

// Control characters (0 to 31 and 127) in caret notation: ESC is "^[", 127
// "^?"; every other character is kept. How text from outside (a drop file's
// fields) is shown to the sysop and written into his files, so it can never
// drive his terminal or his printer.
std::string CaretNotation(std::string_view text);

}  // namespace qbr
