#pragma once
// The small controls the selection toolbar and its popups are built from: chips, toggles,
// swatches, alignment buttons, menu choices, the separator, the popup clamp, the font names,
// the thickness slider and the date row. Each is a pure function of its arguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/style.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// One control of the toolbar. `width` is what placement and popup anchoring count, not a size
// imposed on the widget; "__link" as the popup marks the link button.
struct ToolbarItem {
  ui::Element widget;
  float width = 0;
  std::optional<std::string_view> popup;
};

// The tint of a toggle: the accent while active, the idle grey otherwise.
ui::Color toggle_tint(bool active);

ui::Element dropdown_chip(std::string label, float width, bool active, Message message);
ui::Element svg_toggle_button(std::string_view icon, std::uint32_t width, std::uint32_t height, bool active,
                              Message message);
ui::Element text_toggle_button(std::string label, bool active, Message message);
// A 14 × 14 box of the colour in a 30 × 30 button that toggles `popup`.
ui::Element color_swatch_button(const std::string& color, bool active, std::string_view popup);
ui::Element text_align_button(std::string value, std::string_view icon, bool active);
ui::Element align_action_button(std::string_view icon, std::string value);
// "● {label}" when current; sends `Message::SetLayoutSortDirection` with the value.
ui::Element choice_menu_item(const std::string& label, std::string value, bool current);
ToolbarItem toolbar_separator();
// The anchor clamped to [8, max(viewport width − 240, 8)].
float popup_left(float viewport_width, float viewport_height, float anchor_x);
std::string_view font_display_name(std::string_view font_id);
// "Толщина: {value}" over a slider standing at the value clamped to [minimum, maximum];
// moving it sends `Message::SetThickness`.
ui::Element labelled_slider(std::int32_t value, std::int32_t minimum, std::int32_t maximum);
// The same with its own word and message.
ui::Element word_slider(std::string_view word, std::int32_t value, std::int32_t minimum, std::int32_t maximum,
                        const std::function<Message(std::int32_t)>& on_change);
ui::Element date_input_row(std::string label, std::string current, Message (*on_input)(std::string));

}  // namespace tarvel::desktop::view
