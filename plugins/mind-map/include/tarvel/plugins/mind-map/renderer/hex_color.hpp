#pragma once
// Branch colour texts ("#7C5CFF", "abc") read as red, green and blue in [0, 1].

#include <array>
#include <string_view>

namespace tarvel::plugin_mind_map {

using Rgb = std::array<float, 3>;

// The first palette colour, near enough, for text that cannot be read.
inline constexpr Rgb kDefaultBranchRgb{0.49f, 0.36f, 1.0f};

// Blanks around and every leading '#' are dropped; then three hex digits
// (each doubled) or three pairs, a pair possibly led by '+'. Anything else,
// non-ASCII text included, gives kDefaultBranchRgb. Never fails.
Rgb parse_hex_color(std::string_view text);

}  // namespace tarvel::plugin_mind_map
