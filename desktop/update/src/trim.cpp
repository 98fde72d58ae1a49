/*
 * Trims Unicode white space from both ends of a UTF-8 text by decoding one code point at a time,
 * forwards from the start and then backwards from the end. Bytes that do not decode count as text
 * and stop the trimming. The result is a view into the caller's text, so it lives only as long as
 * that text does.
 */
#include "trim.hpp"

#include <cstdint>
#include <optional>

namespace tarvel::desktop {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The code point at the start, or none for a byte that starts no valid sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  // The lead byte gives the length; 0 marks a continuation byte, which cannot start a sequence.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // The mask keeps the lead byte's payload bits. For C2 A0 the length is 2 and the mask 0x1F,
  // leaving 2; the next byte adds 0x20, which gives U+00A0.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  return Decoded{code, length};
}

// The start of the code point that ends at `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Needs end above 0. Steps back over continuation bytes, looking at four bytes at most.
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const auto d = decode_at(text, start);
    // The length check catches stray bytes: for a space followed by 0x80, start lands on the
    // space, whose one byte does not reach end, so trimming stops.
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarvel::desktop
