/*
 * Reads numbers strictly out of text slices: each parser must consume its whole input or it
 * returns nullopt, so "12px" is no number rather than 12. None of them skips spaces, so a caller
 * with padded text runs trim first. The parsers keep no state and do not allocate; trim returns a
 * view into the caller's text, which must outlive it.
 */
#include "text_scan.hpp"

#include <charconv>
#include <limits>

namespace tarvel::plugin_text_element::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<float> parse_decimal_float(std::string_view s) {
  // Check the grammar ourselves: from_chars would also take "inf", "nan" and hex forms.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The number starts after the sign, because from_chars does not accept a leading "+"; a minus is
  // put back at the end.
  const std::size_t body = i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." and "-" do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // "1e" is refused here; from_chars would stop after the 1.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  float v = 0.0f;
  auto [end, ec] = std::from_chars(s.data() + body, s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a decimal-to-float reader rounds.
    bool tiny = false;
    for (std::size_t k = body; k < s.size(); ++k)
      if ((s[k] == 'e' || s[k] == 'E') && k + 1 < s.size() && s[k + 1] == '-') tiny = true;
    v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view s) {
  // Only one "+" is dropped, so "++5" fails in from_chars, as does "-5" for an unsigned type.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // "ff" gives 255; "0x41" is refused, since reading stops at the "x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace tarvel::plugin_text_element::detail
