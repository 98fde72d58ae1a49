#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF) with the
// position of the first fault, the encoding of one scalar value, reading one code point at a
// time, and the Unicode White_Space property.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel::utils {

struct Utf8Error {
  std::size_t valid_up_to = 0;       // bytes before the fault that form valid UTF-8
  std::optional<std::size_t> error_len;  // bytes of the invalid sequence; none when the input ends mid-sequence

  // "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 3".
  std::string message() const;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp`, a Unicode scalar value (the caller has checked it).
void append_utf8(std::string& out, char32_t cp);

// The code point starting at `at` (< size) and its length; a broken sequence reads as one
// U+FFFD byte.
inline std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto k = static_cast<unsigned char>(s[at + i]);
    if ((k & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (k & 0x3F);
  }
  return {c, len};
}

// Code points with the Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace tarvel::utils
