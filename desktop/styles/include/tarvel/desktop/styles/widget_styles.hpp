#pragma once
// The widget style kit: every container, button, text, icon, field and pick list of the
// application takes one of these named looks. Each is a pure function of the widget status
// and of the values the view captures when it builds the widget; none reads the theme.
//
// Plain functions take (theme, status) and pass straight to `.style(...)`; functions with
// captured values return the style to pass. "Hover" below means hovered or pressed, and every
// button style draws disabled like active.

#include "tarvel/ui/style.hpp"

namespace tarvel::desktop::styles {

using ui::ButtonAppearance;
using ui::ButtonStatus;
using ui::Color;
using ui::ContainerAppearance;
using ui::Theme;

// Colours that recur across the kit and the views.
inline constexpr Color kTextColor{0.267f, 0.267f, 0.267f, 1};
inline constexpr Color kMutedColor{0.533f, 0.533f, 0.533f, 1};
inline constexpr Color kAccentColor{0.122f, 0.310f, 0.839f, 1};
inline constexpr Color kHoverGrey{0.949f, 0.949f, 0.949f, 1};
inline constexpr Color kSelectedBlue{0.906f, 0.941f, 1.000f, 1};
inline constexpr Color kHairline{0.886f, 0.886f, 0.886f, 1};

// Containers.
ContainerAppearance widget_style_r0_scrim55(const Theme&);
ContainerAppearance widget_style_tooltip_dark(const Theme&);
ContainerAppearance widget_style_r0_scrim45(const Theme&);
ContainerAppearance widget_style_r10_error_banner(const Theme&);
ContainerAppearance widget_style_r0_surface_fa(const Theme&);
ContainerAppearance widget_style_r0_surface_f5(const Theme&);
ContainerAppearance widget_style_r0_white(const Theme&);
ContainerAppearance widget_style_r0_rule_d8(const Theme&);
ContainerAppearance widget_style_r0_rule_e0(const Theme&);
ContainerAppearance widget_style_r0_rule_e2(const Theme&);
ContainerAppearance widget_style_r0_rule_e3(const Theme&);
ContainerAppearance widget_style_r0_rule_ec(const Theme&);
ContainerAppearance widget_style_pill_dark(const Theme&);
ContainerAppearance widget_style_r3_bar_violet(const Theme&);
ContainerAppearance widget_style_r3_bar_track(const Theme&);
ContainerAppearance widget_style_r4_chip(const Theme&);
ContainerAppearance widget_style_r4_chip_dim(const Theme&);
ContainerAppearance widget_style_r6_soft(const Theme&);
ContainerAppearance widget_style_r6_field_box(const Theme&);
ui::ContainerStyle widget_style_r6_highlight(bool selected);
// The picker's colour: hue in degrees, saturation and value 0..1.
ui::ContainerStyle widget_style_r6_hsv_preview(float hue, float saturation, float value);
ContainerAppearance widget_style_r8_soft(const Theme&);
ContainerAppearance widget_style_r8_accent(const Theme&);
ContainerAppearance widget_style_r8_popover(const Theme&);
ContainerAppearance widget_style_r8_shadow(const Theme&);
ui::ContainerStyle widget_style_r8_left_tint(Color color);
ui::ContainerStyle widget_style_r7_swatch_frame(Color color);
ContainerAppearance widget_style_r10_slate(const Theme&);
ContainerAppearance widget_style_r10_light(const Theme&);
ContainerAppearance widget_style_r10_white_outline(const Theme&);
ui::ContainerStyle widget_style_r10_swatch_frame(Color color, bool selected);
ContainerAppearance widget_style_r12_panel(const Theme&);
ContainerAppearance widget_style_r12_soft(const Theme&);
ContainerAppearance widget_style_r12_white_outline(const Theme&);
ContainerAppearance widget_style_r12_shadow(const Theme&);
ContainerAppearance widget_style_r14_accent(const Theme&);
ui::ContainerStyle widget_style_r14_tinted_card(Color background, Color border);
ContainerAppearance widget_style_r14_success_card(const Theme&);
ContainerAppearance widget_style_r16_card(const Theme&);
ContainerAppearance widget_style_r16_dialog(const Theme&);
ui::ContainerStyle widget_style_r2_border_only(Color color);
ui::ContainerStyle widget_style_accent_shaped(ui::Radius radii);
ContainerAppearance widget_style_signin_gradient(const Theme&);

// Buttons.
ButtonAppearance widget_style_plain(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r0_bare(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r0_ghost(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r4_ghost_333(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r4_ghost_222(const Theme&, ButtonStatus);
// Lit while hovered only: a pressed button shows no background.
ui::ButtonStyle widget_style_r4_hover_blue(Color text);
ButtonAppearance widget_style_r6_status(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_ghost_black(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_ghost_222(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_ghost_blue(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_white(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_on_dark(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_danger_link(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r6_muted_link(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r8_ghost(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r8_status(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r8_ghost_ec(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r10_slate_button(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r10_status(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r10_outline(const Theme&, ButtonStatus);
ButtonAppearance widget_style_r10_table(const Theme&, ButtonStatus);
ButtonAppearance widget_style_table_status(const Theme&, ButtonStatus);
ui::ButtonStyle widget_style_r11_outline_ghost(Color text);
ButtonAppearance widget_style_r12_outline(const Theme&, ButtonStatus);
// Hover fill: the tint's red, green and blue at alpha 0.08.
ui::ButtonStyle widget_style_pill_tint_hover(Color tint);
ButtonAppearance widget_style_pill_green_hover(const Theme&, ButtonStatus);

// Selectable buttons: `selected` says whether the button's item is the current one.
ui::ButtonStyle widget_style_r6_toggle(bool selected);
ui::ButtonStyle widget_style_r6_tag_toggle(bool selected);
ui::ButtonStyle widget_style_r6_tab(bool selected);
ui::ButtonStyle widget_style_r6_segment(bool selected);
ui::ButtonStyle widget_style_r6_select_violet(bool selected);
ui::ButtonStyle widget_style_r6_select_tinted(Color text, bool selected);
ui::ButtonStyle widget_style_r8_select_tinted(Color text, bool selected);
ui::ButtonStyle widget_style_r8_select(bool selected);
ui::ButtonStyle widget_style_r8_select_grey(bool selected);
ui::ButtonStyle widget_style_r8_choice(bool selected);
ui::ButtonStyle widget_style_r8_dark_toggle(bool selected);
ui::ButtonStyle widget_style_r8_dark_select(Color text, bool selected);
ui::ButtonStyle widget_style_r10_select_blue(bool selected);
ui::ButtonStyle widget_style_r3_option(bool selected);
ui::ButtonStyle widget_style_r4_swatch(Color color, bool selected);
ui::ButtonStyle widget_style_r5_swatch(Color color, bool selected);
ui::ButtonStyle widget_style_r11_swatch(Color color, bool selected);

// Buttons with an enabled flag: no hover fill when not enabled.
ui::ButtonStyle widget_style_r6_enabled_hover(Color text, bool enabled);
ui::ButtonStyle widget_style_r8_enabled_hover(Color text, bool enabled);
// Dialog buttons: primary dark (#B5B5B5 when not enabled), secondary white outlined.
ui::ButtonStyle widget_style_r10_primary(Color text, bool primary, bool enabled);

// Text and icon colours.
ui::ColorAppearance widget_style_color_text(const Theme&);
ui::ColorAppearance widget_style_color_muted(const Theme&);
ui::ColorAppearance widget_style_color_error(const Theme&);
ui::ColorAppearance widget_style_color_white(const Theme&);
ui::ColorStyle widget_style_color_selected_white(bool selected);
ui::ColorAppearance widget_style_color_amber(const Theme&);

// Fields, the embed-code editor and pick lists.
ui::TextInputAppearance widget_style_input_bare(const Theme&, ui::InputStatus);
ui::TextEditorAppearance widget_style_r12_editor(const Theme&, ui::InputStatus);
ui::PickListAppearance widget_style_r8_light(const Theme&, ui::InputStatus);
ui::MenuAppearance widget_style_r8_grey(const Theme&);

}  // namespace tarvel::desktop::styles
