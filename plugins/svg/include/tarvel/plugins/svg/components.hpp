#pragma once
// The icon component (key "svg.icon"): a named icon of an icon atlas, drawn at
// a size under the entity's world transform.

#include <array>
#include <optional>
#include <string>

namespace tarvel::plugin_svg {

struct SvgIconSource {
  static constexpr const char* component_name = "tarvel_plugin_svg::components::SvgIconSource";
  std::string icon;   // the icon's name inside its atlas
  std::string atlas;  // which icon atlas holds it
  float width = 0.0f;
  float height = 0.0f;
  std::optional<std::array<float, 4>> tint;
  float opacity = 1.0f;
  friend bool operator==(const SvgIconSource&, const SvgIconSource&) = default;
};

}  // namespace tarvel::plugin_svg
