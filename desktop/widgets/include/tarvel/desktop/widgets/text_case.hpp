#pragma once
// Full Unicode case mapping of UTF-8 text (a German sharp s upper-cases to "SS"). Invalid
// bytes become U+FFFD.

#include <string>
#include <string_view>

namespace tarvel::desktop::widgets {

std::string upper_case_text(std::string_view text);
std::string lower_case_text(std::string_view text);
// The first character of `text` (one code point; empty for empty text).
std::string_view first_character(std::string_view text);

}  // namespace tarvel::desktop::widgets
