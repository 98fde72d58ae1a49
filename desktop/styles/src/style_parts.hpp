#pragma once
// Builders of the appearance records the kit's tables describe: what a row leaves out is no
// background, no border (width 0, transparent, square) and no shadow.

#include <optional>

#include "tarvel/desktop/styles/widget_styles.hpp"

namespace tarvel::desktop::styles::parts {

constexpr Color hex(std::uint32_t rgb, float a = 1.0f) { return Color::hex(rgb, a); }

inline ui::Border border(Color color, float width, ui::Radius radius) { return {color, width, radius}; }
inline ui::Border no_border(ui::Radius radius) { return {Color::transparent(), 0, radius}; }

inline ContainerAppearance box(std::optional<Color> background, ui::Border edge, ui::Shadow shadow = {}) {
  ContainerAppearance a;
  if (background) a.background = ui::Background{*background};
  a.border = edge;
  a.shadow = shadow;
  return a;
}

inline ButtonAppearance face(std::optional<Color> background, Color text, ui::Border edge) {
  ButtonAppearance a;
  if (background) a.background = ui::Background{*background};
  a.text_color = text;
  a.border = edge;
  return a;
}

inline bool lit(ButtonStatus status) { return status == ButtonStatus::Hovered || status == ButtonStatus::Pressed; }

// A button that is `idle` at rest and `hover` while hovered or pressed.
inline ButtonAppearance ghost(ButtonStatus status, std::optional<Color> idle, std::optional<Color> hover, Color text,
                              ui::Border edge) {
  return face(lit(status) ? hover : idle, text, edge);
}

}  // namespace tarvel::desktop::styles::parts
