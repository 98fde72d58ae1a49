#pragma once
// An icon element: one glyph of one icon atlas in a box. Data only for now:
// text boxes draw their emoji with it.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::plugin_svg {

inline constexpr const char* kSystemEmojiAtlas = "/assets/emoji/system_emoji.atlas";

struct SvgIconSource {
  static constexpr const char* component_name = "tarvel_plugin_svg::components::SvgIconSource";
  std::string icon;   // glyph name in the atlas
  std::string atlas;  // atlas URL or asset path
  float width = 0;
  float height = 0;
  std::optional<std::array<float, 4>> color;  // recolouring; absent keeps the glyph's colours
  float opacity = 1.0f;
  friend bool operator==(const SvgIconSource&, const SvgIconSource&) = default;
};

// World resource: the glyph names of the system emoji atlas once it is
// loaded, each a sequence of hexadecimal code points joined by "-".
struct EmojiAtlasEntries {
  std::vector<std::string> entries;
};

}  // namespace tarvel::plugin_svg
