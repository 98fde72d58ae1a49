#pragma once
// ASCII whitespace rules of the program's text fields (space, \t, \n, \v, \f, \r).

#include <string>
#include <string_view>

namespace tarvel::utils {

inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// True for an empty text or one of whitespace only.
constexpr bool is_blank(std::string_view text) {
  return text.find_first_not_of(kAsciiWhitespace) == std::string_view::npos;
}

// The text without leading and trailing whitespace.
constexpr std::string_view trim_whitespace(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kAsciiWhitespace);
  return text.substr(first, last - first + 1);
}

}  // namespace tarvel::utils
