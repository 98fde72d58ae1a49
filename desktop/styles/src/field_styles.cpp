/*
 * Supplies fixed colours for text, text inputs, the editor, pick lists and menus. Each function
 * returns a complete record and ignores the theme; of those that receive an input status, only the
 * editor reacts to it.
 */
#include "style_parts.hpp"

namespace tarvel::desktop::styles {

using namespace parts;

ui::ColorAppearance widget_style_color_text(const Theme&) { return {kTextColor}; }
ui::ColorAppearance widget_style_color_muted(const Theme&) { return {kMutedColor}; }
ui::ColorAppearance widget_style_color_error(const Theme&) { return {hex(0xC0392B)}; }
ui::ColorAppearance widget_style_color_white(const Theme&) { return {hex(0xFFFFFF)}; }
ui::ColorStyle widget_style_color_selected_white(bool selected) {
  return [selected](const Theme&) { return ui::ColorAppearance{selected ? hex(0xFFFFFF) : kTextColor}; };
}
ui::ColorAppearance widget_style_color_amber(const Theme&) { return {Color{0.980f, 0.690f, 0.020f, 1}}; }

ui::TextInputAppearance widget_style_input_bare(const Theme&, ui::InputStatus) {
  // The record is filled by position, so swapping two colours still compiles but changes their
  // roles.
  return {Color::transparent(), no_border(0), kMutedColor, kMutedColor, kTextColor, kSelectedBlue};
}
ui::TextEditorAppearance widget_style_r12_editor(const Theme&, ui::InputStatus s) {
  // Only focus changes the edge, to a width of 2; hovering keeps the resting edge of width 1.
  const ui::Border edge = s == ui::InputStatus::Focused ? border(hex(0x8193FF), 2, 12) : border(hex(0xCBD0DC), 1, 12);
  return {hex(0xFFFFFF), edge, hex(0x677082), hex(0x1F293A), hex(0xC7D2FE)};
}
ui::PickListAppearance widget_style_r8_light(const Theme&, ui::InputStatus) {
  return {hex(0xFFFFFF), kTextColor, kMutedColor, kTextColor, border(kHairline, 1, 8)};
}
ui::MenuAppearance widget_style_r8_grey(const Theme&) {
  return {hex(0xFFFFFF), border(hex(0xE0E0E0), 1, 8), kTextColor, kAccentColor, kSelectedBlue, {}};
}

}  // namespace tarvel::desktop::styles
