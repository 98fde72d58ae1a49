/*
 * Small builders for toolbar and popup controls, each turning plain values into a styled element
 * that carries the Message to send. Toggle-like controls are told whether they are active and keep
 * no state, so the caller must rebuild them when the selection changes. Most share toggle_tint,
 * which keeps icon, label and button style in the same colour. Two plain helpers sit beside them,
 * one placing popups and one naming fonts.
 */
#include "tarvel/desktop/view/toolbar_controls.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fixed;

ui::Color toggle_tint(bool active) { return active ? kAccentColor : kTextColor; }

// The active flag changes the button style alone; the label keeps the normal text colour, unlike
// the tinted toggles below.
ui::Element dropdown_chip(std::string label, float width, bool active, Message message) {
  return ui::button(ui::text(std::move(label) + "  ▾").size(13).color(kTextColor))
      .width(Fixed(width))
      .padding({5, 8, 5, 8})
      .style(widget_style_r8_choice(active))
      .on_press(std::move(message));
}

// Width and height are separate so that icons with a wide view box, such as 28 by 10, are not
// forced into a square.
ui::Element svg_toggle_button(std::string_view icon, std::uint32_t width, std::uint32_t height, bool active,
                              Message message) {
  const Color tint = toggle_tint(active);
  return ui::button(widgets::icon_svg(icon, float(width)).width(Fixed(float(width))).height(Fixed(float(height))).tint(tint))
      .padding(6)
      .style(widget_style_r6_select_tinted(tint, active))
      .on_press(std::move(message));
}

ui::Element text_toggle_button(std::string label, bool active, Message message) {
  const Color tint = toggle_tint(active);
  return ui::button(ui::text(std::move(label)).size(15).color(tint))
      .padding({4, 10, 4, 10})
      .style(widget_style_r6_select_tinted(tint, active))
      .on_press(std::move(message));
}

// Shows the current colour, alpha included, and toggles the popup named by the last argument; the
// colour itself is not changed here. The swatch is 14 wide and the padding brings the button to
// 30.
ui::Element color_swatch_button(const std::string& color, bool active, std::string_view popup) {
  const ColorValue c = hex_to_rgba(color);
  return ui::button(ui::container(ui::space(Fixed(14), Fixed(14)))
                        .width(Fixed(14))
                        .height(Fixed(14))
                        .style(widget_style_r7_swatch_frame(Color{c.r, c.g, c.b, c.a})))
      .padding(8)
      .style(widget_style_r8_select(active))
      .on_press(Message(Message::TogglePopup{popup}));
}

ui::Element text_align_button(std::string value, std::string_view icon, bool active) {
  const Color tint = toggle_tint(active);
  return ui::button(widgets::icon_svg(icon, 18).tint(tint))
      .padding(6)
      .style(widget_style_r6_select_tinted(tint, active))
      .on_press(Message(Message::SetTextAlign{std::move(value)}));
}

ui::Element align_action_button(std::string_view icon, std::string value) {
  return widgets::tool_icon_button(icon, Message(Message::AlignSelection{std::move(value)}), false);
}

// Marks the current choice with a bullet in the label text. Although the name is general, a press
// sends the layout sort direction, so other menus cannot reuse it as it is.
ui::Element choice_menu_item(const std::string& label, std::string value, bool current) {
  return widgets::menu_item_button(current ? "● " + label : label,
                                   Message(Message::SetLayoutSortDirection{std::move(value)}));
}

ToolbarItem toolbar_separator() {
  return {ui::container(ui::space(Fixed(1), Fixed(22))).width(Fixed(1)).height(Fixed(22)).style(widget_style_r0_rule_e3),
          1, std::nullopt};
}

// Keeps a popup at least 8 from the left edge and, where the viewport allows, starts it no further
// right than 240 before the right edge. In a viewport of 1000 an anchor of 900 becomes 760 and one
// of 3 becomes 8. In a viewport of 200 the upper bound is raised to 8, so the left margin wins.
float popup_left(float viewport_width, float, float anchor_x) {
  const float upper = std::max(viewport_width - 240.0f, 8.0f);
  return std::min(std::max(anchor_x, 8.0f), upper);
}

// An id outside the table yields "Roboto", which is also how Roboto itself gets its name. The
// result views a string literal and stays valid for the whole run.
std::string_view font_display_name(std::string_view font_id) {
  struct Entry {
    std::string_view id, name;
  };
  static constexpr Entry names[] = {{"noto-sans", "Noto Sans"},
                                    {"times", "Times"},
                                    {"source-code-pro", "Source Code Pro"},
                                    {"roboto-condensed", "Roboto Condensed"},
                                    {"inter", "Inter"},
                                    {"open-sans", "Open Sans"},
                                    {"montserrat", "Montserrat"},
                                    {"oswald", "Oswald"},
                                    {"shantell-sans", "Shantell Sans"},
                                    {"comic-sans-ms", "Comic Sans MS"}};
  for (const Entry& e : names)
    if (e.id == font_id) return e.name;
  return "Roboto";
}

ui::Element word_slider(std::string_view word, std::int32_t value, std::int32_t minimum, std::int32_t maximum,
                        const std::function<Message(std::int32_t)>& on_change) {
  // std::clamp requires its low bound not to exceed the high one, so an inverted range collapses
  // to the minimum. The label prints the unclamped value: 150 in a range of 1 to 100 reads 150
  // while the handle stands at 100.
  const std::int32_t shown = std::clamp(value, minimum, std::max(minimum, maximum));
  // The lambda captures a copy of on_change. A reference would dangle, since labelled_slider
  // passes a temporary that is gone before the slider is ever moved.
  return ui::column({ui::text(std::string(word) + ": " + std::to_string(value)).size(12),
                     ui::Slider(minimum, maximum, shown, 1).width(Fixed(180)).on_change([on_change](double v) {
                       // The slider reports doubles; rounding to the nearest integer, instead of
                       // truncating, turns 4.6 into 5.
                       return on_change(std::int32_t(std::lround(v)));
                     })})
      .spacing(4);
}

ui::Element labelled_slider(std::int32_t value, std::int32_t minimum, std::int32_t maximum) {
  return word_slider("Толщина", value, minimum, maximum,
                     [](std::int32_t v) { return Message(Message::SetThickness{v}); });
}

// Each edit goes out through on_input as raw text, with no date check here. The submit message
// carries no text, so applying the dates depends on earlier edits having been stored. The callback
// is a plain function pointer and therefore cannot capture anything.
ui::Element date_input_row(std::string label, std::string current, Message (*on_input)(std::string)) {
  return ui::row({ui::container(ui::text(std::move(label)).size(12)).width(Fixed(22)),
                  ui::text_input("ГГГГ-ММ-ДД", std::move(current))
                      .padding(6)
                      .width(Fixed(140))
                      .on_input([on_input](std::string text) { return on_input(std::move(text)); })
                      .on_submit(Message(Message::ApplyTaskCardDates{}))})
      .spacing(8)
      .align_items(Alignment::Center);
}

}  // namespace tarvel::desktop::view
