/*
 * Validates UTF-8 strictly and encodes single code points. validate_utf8 takes the width from the
 * lead byte, applies the tighter limits on the second byte, and stops at the first fault, which
 * Utf8Error::message puts into words. append_utf8 does no checking, so its caller must pass a
 * valid scalar value.
 */
#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils {
namespace {

std::size_t sequence_width(unsigned char first) {
  // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF; they get 0,
  // as do stray continuation bytes.
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the second byte, which rules out overlong forms, surrogates and values
// above U+10FFFF.
bool second_byte_ok(unsigned char first, unsigned char second) {
  // For example, E0 80 80 would spell U+0000 in three bytes, and ED A0 would begin a surrogate.
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = sequence_width(first);
    if (width == 0) return Utf8Error{i, 1};
    for (std::size_t k = 1; k < width; ++k) {
      // The input ends inside a sequence that was good so far; having no length tells this apart
      // from bytes that are wrong.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const bool ok = k == 1 ? second_byte_ok(first, b) : is_continuation(b);
      // The offending byte is not counted, as it may start a character itself: E2 82 41 gives
      // length 2 at index 0.
      if (!ok) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tarvel::utils
