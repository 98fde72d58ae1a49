/*
 * Reads a hex colour string into three floats from 0 to 1, returning kDefaultBranchRgb as a whole
 * when any part cannot be read, so a caller never gets a half-parsed colour. Blanks are trimmed
 * first, then leading '#' characters, and what remains must be three or six characters long.
 */
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"

#include <optional>

namespace tarvel::plugin_mind_map {

namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A pair of digits, or '+' and one digit.
std::optional<int> hex_pair(char a, char b) {
  const auto low = hex_digit(b);
  if (!low) return std::nullopt;
  if (a == '+') return *low;
  const auto high = hex_digit(a);
  if (!high) return std::nullopt;
  return *high * 16 + *low;
}

}  // namespace

Rgb parse_hex_color(std::string_view text) {
  for (const char c : text) {
    // Bytes beyond ASCII are refused anywhere in the text, before any trimming.
    if (static_cast<unsigned char>(c) >= 0x80) return kDefaultBranchRgb;
  }
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::array<std::optional<int>, 3> bytes;
  if (text.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto d = hex_digit(text[i]);
      // A single digit counts as doubled: 'a' gives 10 * 17 = 170, the same as "aa", 10 * 16 + 10.
      if (d) bytes[i] = *d * 17;
    }
  } else if (text.size() == 6) {
    for (std::size_t i = 0; i < 3; ++i) bytes[i] = hex_pair(text[2 * i], text[2 * i + 1]);
  } else {
    return kDefaultBranchRgb;
  }
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!bytes[i]) return kDefaultBranchRgb;
    out[i] = static_cast<float>(*bytes[i]) / 255.0f;
  }
  return out;
}

}  // namespace tarvel::plugin_mind_map
