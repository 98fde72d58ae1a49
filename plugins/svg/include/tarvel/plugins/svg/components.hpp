#pragma once
// The icon component (key "svg.icon"): a named icon of an icon atlas, drawn at
// a size under the entity's world transform; text boxes draw their emoji with it.

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvel::plugin_svg {

inline constexpr const char* kSystemEmojiAtlas = "/assets/emoji/system_emoji.atlas";

struct SvgIconSource {
  static constexpr const char* component_name = "tarvel_plugin_svg::components::SvgIconSource";
  std::string icon;   // the icon's name inside its atlas
  std::string atlas;  // which icon atlas holds it
  float width = 0.0f;
  float height = 0.0f;
  std::optional<std::array<float, 4>> color;  // r, g, b, a in 0..1; absent keeps the icon's own colours
  float opacity = 1.0f;
  friend bool operator==(const SvgIconSource&, const SvgIconSource&) = default;
};

// World resource: the glyph names of the system emoji atlas once it is
// loaded, each a sequence of hexadecimal code points joined by "-".
struct SystemEmojiNames {
  std::vector<std::string> entries;
};

// World resource: the icon names of every loaded atlas, by its path. An atlas shows here once it
// has loaded, so a user can tell an icon the atlas lacks (and draw something else) from one
// still on its way.
struct IconAtlasNames {
  std::unordered_map<std::string, std::unordered_set<std::string>> atlases;
};

// World resource marker: while present, the atlas preloader requests kSystemEmojiAtlas.
struct EmojiAtlasWanted {};

}  // namespace tarvel::plugin_svg
