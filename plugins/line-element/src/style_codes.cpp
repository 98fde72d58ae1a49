/*
 * Maps style names to numeric codes and back, where the code is the name's position in its table.
 * Parsing falls back to code 0, and code 0 has no name on the way out, so defaults vanish when
 * written: "dashed" gives 1 and returns as "dashed", while "solid" gives 0 and returns nothing.
 */
#include "tarvel/plugins/line-element/style_codes.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tarvel::plugin_line_element {

namespace {

// The order fixes the codes, so inserting or moving a name changes the meaning of codes already
// held.
constexpr std::array<std::string_view, 4> kPatterns{"solid", "dashed", "dotted", "wavy"};
constexpr std::array<std::string_view, 4> kArrowModes{"none", "end", "start", "both"};
constexpr std::array<std::string_view, 6> kArrowStyles{"triangle", "angle", "stealth",
                                                       "diamond",  "circle", "triangleThin"};

// Missing and unknown text both give 0, so a misspelt name is not reported. Matching is exact,
// including case.
std::uint32_t code_of(std::span<const std::string_view> names, std::optional<std::string_view> text) {
  if (!text) return 0;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    if (*text == names[i]) return i;
  }
  return 0;
}

std::optional<std::string_view> name_of(std::span<const std::string_view> names, std::uint32_t code) {
  if (code == 0 || code >= names.size()) return std::nullopt;
  return names[code];
}

}  // namespace

LinePattern parse_line_pattern(std::optional<std::string_view> text) { return code_of(kPatterns, text); }
ArrowMode parse_arrow_mode(std::optional<std::string_view> text) { return code_of(kArrowModes, text); }
ArrowStyle parse_arrow_style(std::optional<std::string_view> text) { return code_of(kArrowStyles, text); }

std::optional<std::string_view> line_pattern_name(LinePattern code) { return name_of(kPatterns, code); }
std::optional<std::string_view> arrow_mode_name(ArrowMode code) { return name_of(kArrowModes, code); }
std::optional<std::string_view> arrow_style_name(ArrowStyle code) { return name_of(kArrowStyles, code); }

}  // namespace tarvel::plugin_line_element
