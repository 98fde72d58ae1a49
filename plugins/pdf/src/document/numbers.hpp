#pragma once
// Decimal numbers of page SVG attributes: the whole text must be one number. An exponent past
// the type's range reads as an infinity (or 0 below it), as the standard parsers do; callers
// that cannot use a non-finite value check for it.

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace tarvel::plugin_pdf::detail {

template <class T>
std::optional<T> parse_number_exact(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  // from_chars reads "inf" and "nan"; SVG numbers are digits only.
  if (s.front() != '.' && (s.front() < '0' || s.front() > '9')) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? T(0) : std::numeric_limits<T>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_xml_space(s.front()) || s.front() == '\f' || s.front() == '\v')) s.remove_prefix(1);
  while (!s.empty() && (is_xml_space(s.back()) || s.back() == '\f' || s.back() == '\v')) s.remove_suffix(1);
  return s;
}

// Pieces split at commas and white space, empty ones dropped, handed to `piece`.
template <class F>
void for_each_piece(std::string_view s, F&& piece) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ',' || is_xml_space(s[i]) || s[i] == '\f' || s[i] == '\v')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ',' || is_xml_space(s[j]) || s[j] == '\f' || s[j] == '\v')) ++j;
    if (j > i) piece(s.substr(i, j - i));
    i = j;
  }
}

}  // namespace tarvel::plugin_pdf::detail
