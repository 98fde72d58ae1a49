#pragma once
// Lenient number reading of the SDF metadata text: a value that does not parse is absent.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvel::plugin_text_element::detail {

std::string_view trim(std::string_view s);
// Optional sign, digits, optional fraction and exponent; the whole text must be the number.
std::optional<float> parse_decimal_float(std::string_view s);
// Optional "+", decimal digits, at most 2^32 - 1.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view s);
// Hexadecimal digits, no prefix, at most 2^32 - 1.
std::optional<std::uint32_t> parse_hex_u32(std::string_view s);

}  // namespace tarvel::plugin_text_element::detail
