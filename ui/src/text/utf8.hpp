/*
 * Reads one code point at a byte position and moves the position past it.
 */
#pragma once
// Decoding UTF-8 one code point at a time; a bad byte reads as U+FFFD.

#include <cstddef>
#include <string_view>

namespace tarvel::ui::detail {

// i must be inside s. It advances by at least one byte on every call, so loops over a text come to
// an end.
inline char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) { ++i; return c; }
  if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
    const char32_t v = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    // A value below 0x80 has a shorter form, so C1 81 is refused and only its first byte is
    // consumed.
    if (v >= 0x80) { i += 2; return v; }
  } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    const char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // Also refuses surrogates, which are not characters.
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) { i += 3; return v; }
  } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    const char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) |
                       (char32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) { i += 4; return v; }
  }
  ++i;
  return 0xFFFD;
}

} // namespace tarvel::ui::detail
