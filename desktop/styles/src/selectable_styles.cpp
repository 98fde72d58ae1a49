/*
 * Produces button looks for toggles, tabs, choices and swatches that are either selected or not.
 * The selected flag is fixed when the style is made, while the button status arrives on each call,
 * so a changed selection needs a new style. Most looks go through one helper that holds the
 * selected face steady and lets the unselected one light up on hover or press. Where the hover
 * colour equals the resting one, the button deliberately shows no reaction.
 */
#include "style_parts.hpp"

namespace tarvel::desktop::styles {

using namespace parts;

namespace {

// Selected: `on` in every status; otherwise `off`, lit to `hover` while hovered or pressed.
ui::ButtonStyle selectable(bool selected, std::optional<Color> on, Color on_text, std::optional<Color> off,
                           std::optional<Color> hover, Color off_text, ui::Border on_edge, ui::Border off_edge) {
  // Captures by copy because the returned style outlives this call and its parameters.
  return [=](const Theme&, ButtonStatus s) {
    if (selected) return face(on, on_text, on_edge);
    // ghost() lights only on hover and press, so a disabled button is drawn like a resting one.
    return ghost(s, off, hover, off_text, off_edge);
  };
}

// Shorter form for looks whose text colour and borderless edge don't change with selection; it
// passes the same text and radius for both states.
ui::ButtonStyle selectable(bool selected, Color on, std::optional<Color> off, std::optional<Color> hover, Color text,
                           float radius) {
  return selectable(selected, on, text, off, hover, text, no_border(radius), no_border(radius));
}

}  // namespace

ui::ButtonStyle widget_style_r6_toggle(bool selected) {
  // Needs the long form because the text colour changes with selection as well as the fill.
  return selectable(selected, kSelectedBlue, kAccentColor, std::nullopt, kHoverGrey, kTextColor, no_border(6),
                    no_border(6));
}
ui::ButtonStyle widget_style_r6_tag_toggle(bool selected) {
  return selectable(selected, hex(0xEEF1FF), std::nullopt, std::nullopt, hex(0x1A1C20), 6);
}
ui::ButtonStyle widget_style_r6_tab(bool selected) {
  return selectable(selected, hex(0x2563EB), hex(0xFFFFFF), std::nullopt, kHoverGrey, hex(0x666666), no_border(6),
                    no_border(6));
}
ui::ButtonStyle widget_style_r6_segment(bool selected) {
  return selectable(selected, hex(0x2563EB), hex(0xFFFFFF), hex(0xF0F0F0), kHoverGrey, hex(0x333333), no_border(6),
                    no_border(6));
}
ui::ButtonStyle widget_style_r6_select_violet(bool selected) {
  return selectable(selected, hex(0xE8E4FF), hex(0xFFFFFF), hex(0xF2F2F4), hex(0x1A1C20), 6);
}
ui::ButtonStyle widget_style_r6_select_tinted(Color text, bool selected) {
  return selectable(selected, kSelectedBlue, std::nullopt, kHoverGrey, text, 6);
}
ui::ButtonStyle widget_style_r8_select_tinted(Color text, bool selected) {
  return selectable(selected, kSelectedBlue, std::nullopt, kHoverGrey, text, 8);
}
ui::ButtonStyle widget_style_r8_select(bool selected) {
  return selectable(selected, kSelectedBlue, std::nullopt, kHoverGrey, hex(0x000000), 8);
}
ui::ButtonStyle widget_style_r8_select_grey(bool selected) {
  return selectable(selected, hex(0xF0F0F1), std::nullopt, kHoverGrey, kTextColor, 8);
}
ui::ButtonStyle widget_style_r8_choice(bool selected) {
  const ui::Border edge = border(hex(0xDDDDDD), 1, 8);
  // The resting and hover fills are both white and the edge is shared, so only selection changes
  // this look.
  return selectable(selected, kSelectedBlue, kTextColor, hex(0xFFFFFF), hex(0xFFFFFF), kTextColor, edge, edge);
}
ui::ButtonStyle widget_style_r8_dark_toggle(bool selected) {
  const ui::Border edge = border(kHairline, 1, 8);
  return selectable(selected, hex(0x1A1A1A), kTextColor, hex(0xFFFFFF), hex(0xFFFFFF), kTextColor, edge, edge);
}
ui::ButtonStyle widget_style_r8_dark_select(Color text, bool selected) {
  // The one selected look that darkens on hover.
  return [text, selected](const Theme&, ButtonStatus s) {
    // Bypasses selectable(), which would hold the selected fill fixed: here it moves from 0x1A1A1A
    // to 0x333333 while hovered or pressed. The selected face also drops the hairline edge.
    if (selected) return ghost(s, hex(0x1A1A1A), hex(0x333333), text, no_border(8));
    return ghost(s, hex(0xFFFFFF), kHoverGrey, text, border(kHairline, 1, 8));
  };
}
ui::ButtonStyle widget_style_r10_select_blue(bool selected) {
  return selectable(selected, kSelectedBlue, kAccentColor, hex(0xF3F3F3), hex(0xECECEC), kTextColor, no_border(10),
                    no_border(10));
}
ui::ButtonStyle widget_style_r3_option(bool selected) {
  return selectable(selected, kSelectedBlue, hex(0x000000), hex(0xF0F0F0), hex(0xF0F0F0), hex(0x000000),
                    border(kAccentColor, 1, 3), border(hex(0xDDDDDD), 1, 3));
}
ui::ButtonStyle widget_style_r4_swatch(Color color, bool selected) {
  // The fill is the swatch's own colour in every state, so the edge alone marks selection: accent
  // at width 2 against grey at width 1.
  return selectable(selected, color, hex(0x000000), color, color, hex(0x000000), border(kAccentColor, 2, 4),
                    border(hex(0xDDDDDD), 1, 4));
}
ui::ButtonStyle widget_style_r5_swatch(Color color, bool selected) {
  // Unlike the other two swatches, this one has no edge at all until it is selected.
  return selectable(selected, color, hex(0x000000), color, color, hex(0x000000), border(hex(0x1A1C20), 2, 5),
                    no_border(5));
}
ui::ButtonStyle widget_style_r11_swatch(Color color, bool selected) {
  return selectable(selected, color, hex(0x000000), color, color, hex(0x000000), border(kAccentColor, 2, 11),
                    border(hex(0xDDDDDD), 1, 11));
}

}  // namespace tarvel::desktop::styles
