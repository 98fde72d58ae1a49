#pragma once
// The JSON names of the style codes, read by exact, case-sensitive comparison.
// An absent text counts as the default name; any other text gives code 0.

#include <optional>
#include <string_view>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

LinePattern parse_line_pattern(std::optional<std::string_view> text);
ArrowMode parse_arrow_mode(std::optional<std::string_view> text);
ArrowStyle parse_arrow_style(std::optional<std::string_view> text);

// The name of a code; none for code 0 (written by leaving the key out) and
// for codes past the table.
std::optional<std::string_view> line_pattern_name(LinePattern code);
std::optional<std::string_view> arrow_mode_name(ArrowMode code);
std::optional<std::string_view> arrow_style_name(ArrowStyle code);

}  // namespace tarvel::plugin_line_element
