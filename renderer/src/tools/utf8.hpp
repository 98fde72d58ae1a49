#pragma once
// Reading UTF-8 text one code point at a time, for the select tool's keys and options.

#include <cstddef>
#include <string_view>
#include <utility>

namespace tarvel::renderer::tools {

// The code point starting at `at` and its length; a broken sequence reads as one U+FFFD byte.
inline std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t at) {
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

}  // namespace tarvel::renderer::tools
