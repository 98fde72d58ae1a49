#pragma once
// Decimal numbers of page SVG attributes: the whole text must be one number. An exponent past
// the type's range reads as an infinity (or 0 below it), as the standard parsers do; callers
// that cannot use a non-finite value check for it.

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace tarvel::plugin_pdf::detail {

// Digits with at most one point, no exponent, at most 15 digits in all: the digits and the
// power of ten are exact doubles, so one division rounds correctly (Clinger's fast path).
// Page transforms are thousands of such numbers.
inline constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

inline std::optional<double> short_decimal(std::string_view s) {
  std::uint64_t m = 0;
  int digits = 0, fraction = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return std::nullopt;
      m = m * 10 + std::uint64_t(c - '0');
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return double(m) / kPow10[fraction < 0 ? 0 : fraction];
}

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
  if constexpr (std::is_same_v<T, double>) {
    if (auto fast = short_decimal(s)) return negative ? -*fast : *fast;
  }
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

inline bool is_piece_break(char c) { return c == ',' || is_xml_space(c) || c == '\f' || c == '\v'; }

// Pieces split at commas and white space, empty ones dropped, handed to `piece`.
template <class F>
void for_each_piece(std::string_view s, F&& piece) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_piece_break(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_piece_break(s[j])) ++j;
    if (j > i) piece(s.substr(i, j - i));
    i = j;
  }
}

// The pieces of `s` before the first `stop` that are numbers, each read as
// parse_number_exact<double> reads it; a short decimal is read in the same pass that finds its
// end (the numbers of every glyph's transform). Returns where `stop` stands, or the size of `s`.
template <class F>
std::size_t for_each_double_before(std::string_view s, char stop, F&& take) {
  const std::size_t n = s.size();
  const auto ends_piece = [&](char c) { return c == stop || is_piece_break(c); };
  std::size_t i = 0;
  while (true) {
    while (i < n && is_piece_break(s[i])) ++i;
    if (i == n || s[i] == stop) return i;
    std::size_t q = i;
    const bool negative = s[q] == '-';
    if (s[q] == '+' || s[q] == '-') ++q;
    std::uint64_t m = 0;
    int digits = 0, fraction = -1;
    for (; q < n && digits <= 15; ++q) {
      const char c = s[q];
      if (c >= '0' && c <= '9') {
        ++digits;
        m = m * 10 + std::uint64_t(c - '0');
        if (fraction >= 0) ++fraction;
      } else if (c == '.' && fraction < 0) {
        fraction = 0;
      } else {
        break;
      }
    }
    if (digits > 0 && digits <= 15 && (q == n || ends_piece(s[q]))) {
      // Whole numbers need no division (most of a transform's are).
      const double v = fraction <= 0 ? double(m) : double(m) / kPow10[fraction];
      take(negative ? -v : v);
      i = q;
      continue;
    }
    while (q < n && !ends_piece(s[q])) ++q;
    if (auto v = parse_number_exact<double>(s.substr(i, q - i))) take(*v);
    i = q;
  }
}

}  // namespace tarvel::plugin_pdf::detail
