/*
 * Builds the button looks from two helpers. face gives one fixed combination of background, text
 * colour and border, while ghost also takes the status and chooses between a resting background,
 * given first, and a hover background, given second. An empty optional stands for no fill.
 * Functions without captured values are the style itself; the others return a lambda that holds
 * its values by copy, so it stays valid after the call that made it.
 */
#include "style_parts.hpp"

namespace tarvel::desktop::styles {

using namespace parts;

// The status is ignored, so the button gives no hover feedback and looks the same in every state.
ButtonAppearance widget_style_plain(const Theme&, ButtonStatus) { return face(std::nullopt, hex(0x777777), no_border(0)); }
ButtonAppearance widget_style_r0_bare(const Theme&, ButtonStatus) { return face(std::nullopt, hex(0x000000), no_border(0)); }
ButtonAppearance widget_style_r0_ghost(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, kTextColor, no_border(0));
}
ButtonAppearance widget_style_r4_ghost_333(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, hex(0xF2F2F2), hex(0x333333), no_border(4));
}
ButtonAppearance widget_style_r4_ghost_222(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, hex(0xF2F2F2), hex(0x222222), no_border(4));
}
// Tests the status itself instead of using ghost, which would light a pressed button as well.
ui::ButtonStyle widget_style_r4_hover_blue(Color text) {
  return [text](const Theme&, ButtonStatus s) {
    return face(s == ButtonStatus::Hovered ? std::optional<Color>(hex(0xD8E2F5)) : std::nullopt, text, no_border(4));
  };
}
ButtonAppearance widget_style_r6_status(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, kTextColor, no_border(6));
}
ButtonAppearance widget_style_r6_ghost_black(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, hex(0x000000), no_border(6));
}
ButtonAppearance widget_style_r6_ghost_222(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, hex(0x222222), no_border(6));
}
ButtonAppearance widget_style_r6_ghost_blue(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kSelectedBlue, kTextColor, no_border(6));
}
ButtonAppearance widget_style_r6_white(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0xFFFFFF), kHoverGrey, kTextColor, no_border(6));
}
// The hover fill is white at alpha 0.18, so the dark surface still shows through; an opaque white
// would hide the white text.
ButtonAppearance widget_style_r6_on_dark(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, hex(0xFFFFFF, 0.18f), hex(0xFFFFFF), no_border(6));
}
ButtonAppearance widget_style_r6_danger_link(const Theme&, ButtonStatus) { return face(std::nullopt, hex(0xDC2C2C), no_border(6)); }
ButtonAppearance widget_style_r6_muted_link(const Theme&, ButtonStatus) { return face(std::nullopt, hex(0x6A707A), no_border(6)); }
ButtonAppearance widget_style_r8_ghost(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, kTextColor, no_border(8));
}
ButtonAppearance widget_style_r8_status(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, kHoverGrey, hex(0x000000), no_border(8));
}
ButtonAppearance widget_style_r8_ghost_ec(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, hex(0xECECEC), kTextColor, no_border(8));
}
// Keeps its slate fill in every state, since face is not given the status.
ButtonAppearance widget_style_r10_slate_button(const Theme&, ButtonStatus) {
  return face(hex(0xF1F5F9), hex(0x000000), no_border(10));
}
ButtonAppearance widget_style_r10_status(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0xFFFFFF), kHoverGrey, kTextColor, border(kHairline, 1, 10));
}
ButtonAppearance widget_style_r10_outline(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0xFFFFFF), hex(0xF7F7F8), kTextColor, border(kHairline, 1, 10));
}
ButtonAppearance widget_style_r10_table(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0xFFFFFF), hex(0xF7F7F7), hex(0x222222), border(hex(0xDDDDDD), 1, 10));
}
// Filled at rest, unlike the outlined buttons above. Hover darkens each channel by 0x10: 7A to 6A,
// 5C to 4C, F0 to E0.
ButtonAppearance widget_style_table_status(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0x7A5CF0), hex(0x6A4CE0), hex(0xFFFFFF), no_border(10));
}
ui::ButtonStyle widget_style_r11_outline_ghost(Color text) {
  return [text](const Theme&, ButtonStatus s) {
    return ghost(s, std::nullopt, kHoverGrey, text, border(hex(0xCCCCCC), 1, 11));
  };
}
ButtonAppearance widget_style_r12_outline(const Theme&, ButtonStatus s) {
  return ghost(s, hex(0xFFFFFF), hex(0xF7F7F8), kTextColor, border(kHairline, 1, 12));
}
// The radius is far larger than a button, which is what gives the pill its round ends. Only the
// fill takes the tint; the text stays black.
ui::ButtonStyle widget_style_pill_tint_hover(Color tint) {
  return [tint](const Theme&, ButtonStatus s) {
    return ghost(s, std::nullopt, tint.with_alpha(0.08f), hex(0x000000), no_border(9999));
  };
}
// The same look as widget_style_pill_tint_hover with a fixed green, kept as a plain function so
// that it needs no captured value.
ButtonAppearance widget_style_pill_green_hover(const Theme&, ButtonStatus s) {
  return ghost(s, std::nullopt, hex(0x064E3B, 0.08f), hex(0x000000), no_border(9999));
}

// The flag is captured when the style is built and is separate from the widget status. When it is
// false both backgrounds are empty, so hovering changes nothing, and the text keeps the colour the
// caller chose.
ui::ButtonStyle widget_style_r6_enabled_hover(Color text, bool enabled) {
  return [text, enabled](const Theme&, ButtonStatus s) {
    // The explicit optional is needed because Color and nullopt have no common type for the
    // conditional.
    return ghost(s, std::nullopt, enabled ? std::optional<Color>(hex(0xF2F2F2)) : std::nullopt, text, no_border(6));
  };
}
// Differs from the r6 version in its radius and in using the shared kHoverGrey.
ui::ButtonStyle widget_style_r8_enabled_hover(Color text, bool enabled) {
  return [text, enabled](const Theme&, ButtonStatus s) {
    return ghost(s, std::nullopt, enabled ? std::optional<Color>(kHoverGrey) : std::nullopt, text, no_border(8));
  };
}
ui::ButtonStyle widget_style_r10_primary(Color text, bool primary, bool enabled) {
  return [text, primary, enabled](const Theme&, ButtonStatus s) {
    // Settled first, so the grey of a button that is not enabled applies to primary buttons only.
    if (!primary) return ghost(s, hex(0xFFFFFF), kHoverGrey, text, border(kHairline, 1, 10));
    // Uses face rather than ghost so that the grey does not react to the pointer.
    if (!enabled) return face(hex(0xB5B5B5), text, no_border(10));
    return ghost(s, hex(0x1A1A1A), hex(0x333333), text, no_border(10));
  };
}

}  // namespace tarvel::desktop::styles
