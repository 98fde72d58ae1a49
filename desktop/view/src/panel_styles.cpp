/*
 * Builds the style functions for the dots, the dialog backdrop and the buttons of the desktop
 * view. Each one returns a lambda that holds its colours or flag by value, since it runs after the
 * function has returned. The theme argument is ignored throughout, so these colours do not follow
 * a theme change.
 */
#include "tarvel/desktop/view/panel_styles.hpp"

namespace tarvel::desktop::view {
namespace {

using ui::Color;

// Shared by every panel and button style here: a solid background, no
// border (width 0, transparent), one radius on all corners, no shadow,
// pixel snapping on.
ui::ContainerAppearance panel(Color background, float radius) {
  return {std::nullopt, ui::Background{background}, ui::Border{Color::transparent(), 0, ui::Radius(radius)},
          ui::Shadow{Color::transparent(), {0, 0}, 0}, true};
}

ui::ButtonAppearance pill(Color background, Color text, float radius) {
  return {ui::Background{background}, text, ui::Border{Color::transparent(), 0, ui::Radius(radius)},
          ui::Shadow{Color::transparent(), {0, 0}, 0}, true};
}

} // namespace

// Radius 6 makes a full circle of a 12 by 12 container; a larger one becomes a rounded square.
ui::ContainerStyle status_dot_style(Color color) {
  return [color](const ui::Theme&) { return panel(color, 6); };
}

ui::ContainerStyle member_initials_style(Color color) {
  return [color](const ui::Theme&) { return panel(color, 10); };
}

ui::ColorStyle sign_in_icon_style() {
  return [](const ui::Theme&) { return ui::ColorAppearance{Color::hex(0x222222)}; };
}

ui::ContainerStyle vote_dot_style(bool given) {
  return [given](const ui::Theme&) { return panel(Color::hex(given ? 0x7C3AED : 0xE2E8F0), 14); };
}

ui::ButtonStyle stepper_button_style() {
  return [](const ui::Theme&, ui::ButtonStatus) { return pill(Color::hex(0xEDE9FE), Color::hex(0x000000), 14); };
}

ui::ContainerStyle dialog_backdrop_style() {
  return [](const ui::Theme&) { return panel(Color::hex(0x000000, 0.2f), 0); };
}

// Hovered and pressed share one look: the fill drops to 0.85 alpha while the text keeps its own
// colour. Every other status shows the plain fill.
ui::ButtonStyle pill_button_style(Color fill, Color text) {
  return [fill, text](const ui::Theme&, ui::ButtonStatus status) {
    const bool lit = status == ui::ButtonStatus::Hovered || status == ui::ButtonStatus::Pressed;
    return pill(lit ? fill.with_alpha(0.85f) : fill, text, 12);
  };
}

} // namespace tarvel::desktop::view
