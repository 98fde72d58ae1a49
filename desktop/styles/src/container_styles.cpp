/*
 * Builds the fixed container looks of the desktop: backgrounds, corner radii, borders and shadows
 * for panels, rules, cards, dialogs and swatches. A look with no parameters is a plain function
 * from theme to record, so it can be passed directly where a ContainerStyle is wanted. A look that
 * depends on a colour or a flag returns a lambda that captures it by value and builds the record
 * when the kit asks for it. The theme argument is ignored throughout, so these colours stay the
 * same under another theme. Nothing here holds state, and calls may come in any order.
 */
#include <algorithm>
#include <cmath>

#include "style_parts.hpp"

namespace tarvel::desktop::styles {

using namespace parts;

namespace {

// The radius travels inside the border record, so even a look without a visible edge needs
// no_border(radius) to get rounded corners.
ContainerAppearance fill(Color background, float radius = 0) { return box(background, no_border(radius)); }
ContainerAppearance outlined(Color background, Color edge, float radius) {
  return box(background, border(edge, 1, radius));
}
// Black at the given opacity, with no sideways offset; dy moves it vertically.
ui::Shadow shadow(float alpha, float dy, float blur) { return {hex(0x000000, alpha), {0, dy}, blur}; }

// Hue in degrees, saturation and value 0..1 to bytes, as the colour picker shows them.
Color hsv_color(float hue, float saturation, float value) {
  // Wraps any finite hue into one turn, then counts in sectors of 60 degrees. The inner fmod keeps
  // the sign of its input, hence the added 360: -30 becomes 330 and h is 5.5. The outer fmod
  // brings sums of 360 or more back into range.
  const float h = std::fmod(std::fmod(hue, 360.0f) + 360.0f, 360.0f) / 60.0f;
  const float s = std::clamp(saturation, 0.0f, 1.0f), v = std::clamp(value, 0.0f, 1.0f);
  // c is the strongest channel above the grey floor m, and x is the middle one, rising and falling
  // between neighbouring sectors. For hue 210, saturation 0.6 and value 0.9, h is 3.5, c is 0.54,
  // x is 0.27 and m is 0.36. Sector 3 then gives red 0.36, green 0.63 and blue 0.9.
  const float c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1)), m = v - c;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(h) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  // Adding m after the sector choice lifts all three channels equally. With s and v clamped the
  // sum stays within 0..1, so the rounded result fits a byte.
  auto byte = [m](float channel) { return static_cast<std::uint8_t>(std::lround((channel + m) * 255)); };
  return Color::rgb8(byte(r), byte(g), byte(b));
}

}  // namespace

ContainerAppearance widget_style_r0_scrim55(const Theme&) { return fill(hex(0x000000, 0.55f)); }
ContainerAppearance widget_style_tooltip_dark(const Theme&) {
  // box() sets no text colour, so it has to be written onto the finished record.
  ContainerAppearance a = fill(Color{0.120f, 0.120f, 0.140f, 0.96f}, 6);
  a.text_color = Color::white();
  return a;
}
ContainerAppearance widget_style_r0_scrim45(const Theme&) { return fill(hex(0x000000, 0.45f)); }
ContainerAppearance widget_style_r10_error_banner(const Theme&) { return fill(hex(0xC02B2B, 0.95f), 10); }
ContainerAppearance widget_style_r0_surface_fa(const Theme&) { return fill(hex(0xFAFAFA)); }
ContainerAppearance widget_style_r0_surface_f5(const Theme&) { return fill(hex(0xF5F5F5)); }
ContainerAppearance widget_style_r0_white(const Theme&) { return fill(hex(0xFFFFFF)); }
ContainerAppearance widget_style_r0_rule_d8(const Theme&) { return fill(hex(0xD8D8D8)); }
ContainerAppearance widget_style_r0_rule_e0(const Theme&) { return fill(hex(0xE0E0E0)); }
// Takes the shared hairline colour, so it changes together with the outlined chips and cards; the
// other rules keep their own literals.
ContainerAppearance widget_style_r0_rule_e2(const Theme&) { return fill(kHairline); }
ContainerAppearance widget_style_r0_rule_e3(const Theme&) { return fill(hex(0xE3E3E3)); }
ContainerAppearance widget_style_r0_rule_ec(const Theme&) { return fill(hex(0xECECEC)); }
ContainerAppearance widget_style_pill_dark(const Theme&) { return fill(hex(0x18181B, 0.92f), 9999); }
ContainerAppearance widget_style_r3_bar_violet(const Theme&) { return fill(hex(0x7C3AED), 3); }
ContainerAppearance widget_style_r3_bar_track(const Theme&) { return fill(hex(0xE2E8F0), 3); }
ContainerAppearance widget_style_r4_chip(const Theme&) { return outlined(hex(0xF2F2F4), kHairline, 4); }
ContainerAppearance widget_style_r4_chip_dim(const Theme&) { return outlined(hex(0xF0F0F2), kHairline, 4); }
ContainerAppearance widget_style_r6_soft(const Theme&) { return fill(hex(0xF6F7F9), 6); }
ContainerAppearance widget_style_r6_field_box(const Theme&) { return outlined(hex(0xFAFAFA), kHairline, 6); }
ui::ContainerStyle widget_style_r6_highlight(bool selected) {
  return [selected](const Theme&) {
    // Unselected means no background at all rather than a transparent one. The radius is the same
    // in both cases.
    return box(selected ? std::optional<Color>(kHoverGrey) : std::nullopt, no_border(6));
  };
}
ui::ContainerStyle widget_style_r6_hsv_preview(float hue, float saturation, float value) {
  // Converted once, outside the lambda, so a redraw reuses the colour instead of repeating the HSV
  // arithmetic.
  const Color colour = hsv_color(hue, saturation, value);
  return [colour](const Theme&) { return outlined(colour, hex(0xCCCCCC), 6); };
}
ContainerAppearance widget_style_r8_soft(const Theme&) { return fill(hex(0xF2F2F4), 8); }
ContainerAppearance widget_style_r8_accent(const Theme&) { return fill(kAccentColor, 8); }
ContainerAppearance widget_style_r8_popover(const Theme&) {
  return box(hex(0xFFFFFF), no_border(8), shadow(0.12f, 2, 8));
}
ContainerAppearance widget_style_r8_shadow(const Theme&) {
  return box(hex(0xFFFFFF), border(hex(0xE6E6E6), 1, 8), shadow(0.18f, 2, 12));
}
ui::ContainerStyle widget_style_r8_left_tint(Color color) {
  // Separate corner radii: two corners are rounded by 8 and the other two stay square.
  return [color](const Theme&) { return box(color, no_border(ui::Radius(8, 0, 0, 8))); };
}
ui::ContainerStyle widget_style_r7_swatch_frame(Color color) {
  return [color](const Theme&) { return outlined(color, hex(0xCCCCCC), 7); };
}
ContainerAppearance widget_style_r10_slate(const Theme&) { return fill(hex(0xF1F5F9), 10); }
ContainerAppearance widget_style_r10_light(const Theme&) { return outlined(hex(0xF7F7F8), kHairline, 10); }
ContainerAppearance widget_style_r10_white_outline(const Theme&) { return outlined(hex(0xFFFFFF), kHairline, 10); }
ui::ContainerStyle widget_style_r10_swatch_frame(Color color, bool selected) {
  return [color, selected](const Theme&) {
    // Selection changes both the colour and the width of the edge, 2 instead of 1, because the
    // fill is the swatch's own colour and can't show it.
    return box(color, selected ? border(kAccentColor, 2, 10) : border(hex(0xCCCCCC), 1, 10));
  };
}
ContainerAppearance widget_style_r12_panel(const Theme&) { return outlined(hex(0xFAFAFB), hex(0xE5E7EB), 12); }
ContainerAppearance widget_style_r12_soft(const Theme&) { return fill(hex(0xF6F6F7), 12); }
ContainerAppearance widget_style_r12_white_outline(const Theme&) { return outlined(hex(0xFFFFFF), kHairline, 12); }
ContainerAppearance widget_style_r12_shadow(const Theme&) {
  return box(hex(0xFFFFFF), border(hex(0xE6E6E6), 1, 12), shadow(0.13f, 2, 14));
}
ContainerAppearance widget_style_r14_accent(const Theme&) { return fill(kAccentColor, 14); }
ui::ContainerStyle widget_style_r14_tinted_card(Color background, Color edge) {
  return [background, edge](const Theme&) { return box(background, border(edge, 1, 14), shadow(0.12f, 8, 24)); };
}
ContainerAppearance widget_style_r14_success_card(const Theme&) {
  return box(hex(0xECFDF5), border(hex(0xA7F3D0), 1, 14), shadow(0.12f, 8, 24));
}
ContainerAppearance widget_style_r16_card(const Theme&) {
  return box(hex(0xFFFFFF), border(hex(0xECECEC), 1, 16), shadow(0.1f, 4, 24));
}
ContainerAppearance widget_style_r16_dialog(const Theme&) {
  return box(hex(0xFFFFFF), no_border(16), shadow(0.25f, 8, 40));
}
ui::ContainerStyle widget_style_r2_border_only(Color color) {
  // Passing nullopt leaves the background unset, so only the edge is described.
  return [color](const Theme&) { return box(std::nullopt, border(color, 1.8f, 2)); };
}
ui::ContainerStyle widget_style_accent_shaped(ui::Radius radii) {
  return [radii](const Theme&) { return box(kAccentColor, no_border(radii)); };
}
ContainerAppearance widget_style_signin_gradient(const Theme&) {
  ContainerAppearance a;
  // box() takes a single flat colour, so the gradient is set on a default record, whose border and
  // shadow stay untouched.
  a.background = ui::Background{ui::LinearGradient{
      2.35f, {{0.0f, hex(0xF2E2EF)}, {0.5f, hex(0xF3F1F7)}, {1.0f, hex(0xDFEAF6)}}}};
  return a;
}

}  // namespace tarvel::desktop::styles
