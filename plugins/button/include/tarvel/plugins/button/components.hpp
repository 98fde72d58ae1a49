#pragma once
// The button's own components. An entity is a button exactly while it has a ButtonMarker.

#include <array>
#include <optional>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_button {

using Color = std::array<float, 4>;

struct ButtonMarker {
  static constexpr const char* component_name = "tarvel_plugin_button::components::ButtonMarker";
};

struct ButtonConfig {
  static constexpr const char* component_name = "tarvel_plugin_button::components::ButtonConfig";
  std::optional<std::string> icon;        // the icon's name inside its atlas
  std::optional<std::string> icon_atlas;
  std::optional<std::string> label;       // the caption
  Color hover_color{0.941f, 0.941f, 0.941f, 1.0f};
  std::optional<ecs::Entity> icon_entity;   // the icon child of the last read
  std::optional<ecs::Entity> label_entity;  // the label child of the last read
  // The fill colour kept aside while the hover colour shows.
  std::optional<Color> normal_color;
  friend bool operator==(const ButtonConfig&, const ButtonConfig&) = default;
};

}  // namespace tarvel::plugin_button
