// The popups of the text controls: font list, decoration, alignment, rotation, line height
// and the three text colours.
#include <cmath>

#include "popup_parts.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/color_picker.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "toolbar_icons.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::desktop::view {

using ui::Alignment;
using ui::Fixed;
namespace ti = toolbar_icons;

namespace {

// Shared by the text, background and fill colour popups. The first entry is the word "none", not a
// hex code, so code that reads this list must not assume that every entry parses as a colour.
const std::vector<std::string> kTextColorPresets{"none",    "#000000", "#333333", "#E53935", "#FB8C00",
                                                 "#FDD835", "#43A047", "#1E88E5", "#3949AB", "#8E24AA",
                                                 "#6D4C41", "#9E9E9E", "#FFFFFF"};

// A quarter turn in radians, the unit in which the rotation is stored.
constexpr float kHalfPi = 1.5707964f;

ui::Element font_list(const TextProps& props, const FontLoading& font_loading) {
  ui::Flex list = ui::column().spacing(1);
  for (std::string_view id : kToolbarFonts) {
    // font_loading may be an empty function, so it is tested before the call; without it no font
    // is shown as loading.
    list.push(widgets::menu_item_button(font_entry_label(id, props.font_id, font_loading && font_loading(id)),
                                        Message(Message::SetFontFamily{std::string(id)})));
  }
  return ui::container(ui::scrollable(std::move(list)).height(Fixed(320)))
      .width(Fixed(180))
      .padding(6)
      .style(styles::widget_style_r12_shadow);
}

// Takes the row by value so that callers can pass a temporary, and gives the button rows the same
// spacing and padding.
ui::Element row_card(ui::Flex row) { return popups::card(std::move(row.spacing(4)), 10); }

}  // namespace

// The two marks are independent: a current font that is still loading gets the dot before its name
// and the loading note after it. Fonts are compared by id, not by display name.
std::string font_entry_label(std::string_view font_id, std::string_view current, bool loading) {
  std::string label(font_display_name(font_id));
  if (font_id == current) label = "● " + label;
  if (loading) label += "  · загрузка…";
  return label;
}

// Turns radians into the degrees of the button to light, with a tolerance of 0.01 because the
// stored float is rarely exact: -1.57 is about 0.0008 from a quarter turn and gives -90. Angles
// aren't normalised, so three quarters of a turn gives nullopt, not -90.
std::optional<int> marked_rotation(float r) {
  if (std::fabs(r) < 0.01f) return 0;
  if (std::fabs(r + kHalfPi) < 0.01f) return -90;
  if (std::fabs(r - kHalfPi) < 0.01f) return 90;
  return std::nullopt;
}

// Finds the preset within 0.05 of h: 1.23 gives "1.2", while 1.35 gives nullopt. The result is a
// view of a literal and stays valid. text_popup compares it with its button labels, so the
// spellings there must match these.
std::optional<std::string_view> marked_line_height(float h) {
  for (auto [value, label] : {std::pair{1.2f, "1.2"}, std::pair{1.5f, "1.5"}, std::pair{2.0f, "2.0"}})
    if (std::fabs(h - value) < 0.05f) return std::string_view(label);
  return std::nullopt;
}

namespace popups {

// Returns the popup for a text control, or nullopt for an unknown id. state.selection must be set
// even then, because the text properties are read first.
std::optional<ui::Element> text_popup(const AppState& state, std::string_view id, const FontLoading& font_loading) {
  const TextProps p = selection_text_props(*state.selection);
  if (id == "font") return font_list(p, font_loading);
  if (id == "text-deco") {
    // The message names the style without saying on or off, so its handler has to flip the current
    // value.
    auto toggle = [](std::string label, std::string style, bool on) {
      return text_toggle_button(std::move(label), on, Message::ToggleTextStyle{std::move(style)});
    };
    return row_card(ui::row({toggle("B", "bold", p.bold), toggle("I", "italic", p.italic),
                             toggle("U", "underline", p.underline), toggle("S", "strikethrough", p.strikethrough),
                             toggle("~", "error", p.error)}));
  }
  if (id == "text-halign") {
    return row_card(ui::row({text_align_button("left", ti::halign_left, p.alignment == "left"),
                             text_align_button("center", ti::halign_center, p.alignment == "center"),
                             text_align_button("right", ti::halign_right, p.alignment == "right")}));
  }
  if (id == "text-valign") {
    auto button = [&](std::string_view icon, std::string value) {
      // This has to be worked out before value is moved into the message below.
      const bool on = p.vertical_align == value;
      return svg_toggle_button(icon, 20, 20, on, Message::SetVerticalAlign{std::move(value)});
    };
    return row_card(ui::row({button(ti::valign_top, "top"), button(ti::valign_middle, "middle"),
                             button(ti::valign_bottom, "bottom")}));
  }
  if (id == "text-rotation") {
    // An angle without a preset gives nullopt, which equals none of the button degrees, so no
    // button is lit.
    const auto marked = marked_rotation(p.text_rotation);
    auto button = [&](std::string_view icon, int degrees) {
      return svg_toggle_button(icon, 20, 20, marked == degrees, Message::SetTextRotation{degrees});
    };
    return row_card(ui::row({button(ti::rotate_none, 0), button(ti::rotate_up, -90), button(ti::rotate_down, 90)}));
  }
  if (id == "text-lh") {
    const auto marked = marked_line_height(p.line_height);
    auto button = [&](std::string label, float value) {
      const bool on = marked == label;
      return text_toggle_button(std::move(label), on, Message::SetLineHeight{value});
    };
    // The presets send their number at once. The field sends its raw text on each change and a
    // submit message without a value on Enter, so the number is to be taken from the stored text.
    return row_card(
        ui::row({button("1.2", 1.2f), button("1.5", 1.5f), button("2.0", 2.0f),
                 ui::text_input("", state.line_height_input)
                     .size(13)
                     .padding({5, 6, 5, 6})
                     .width(Fixed(56))
                     .on_input([](std::string text) { return Message(Message::LineHeightInputChanged{std::move(text)}); })
                     .on_submit(Message(Message::SubmitLineHeightInput{}))})
            .align_items(Alignment::Center));
  }
  // The three colour popups share one preset list and differ in the property they mark and the
  // message they send.
  if (id == "text-color")
    return card(color_picker(state, kTextColorPresets, p.color,
                             [](const std::string& c) { return Message(Message::SetTextColor{c}); }),
                10);
  if (id == "text-bg")
    return card(color_picker(state, kTextColorPresets, p.bg_color,
                             [](const std::string& c) { return Message(Message::SetTextBgColor{c}); }),
                10);
  if (id == "text-fill")
    return card(color_picker(state, kTextColorPresets, p.fill_color,
                             [](const std::string& c) { return Message(Message::SetTextFillColor{c}); }),
                10);
  return std::nullopt;
}

}  // namespace popups
}  // namespace tarvel::desktop::view
