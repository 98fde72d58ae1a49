// The style kit as records (the statuses each look reacts to) and as a gallery drawn headless.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::styles {
namespace {

using ui::Color;
// The status loops below run over this list, so a status missing here would go unchecked by them.
constexpr ButtonStatus kStatuses[] = {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed,
                                      ButtonStatus::Disabled};

// Reads a flat background, or nullopt when none is set. A gradient would make std::get throw, so
// use it only on looks with a plain colour.
std::optional<Color> fill(const ButtonAppearance& a) {
  return a.background ? std::optional<Color>(std::get<Color>(*a.background)) : std::nullopt;
}

// Checks that a selected button looks the same at rest, hovered, pressed and disabled.
// r8_dark_select is kept out of the table because its selected fill changes on hover; it is
// checked on its own at the end.
TEST(WidgetStyles, SelectedLooksIgnoreTheStatus) {
  const std::pair<const char*, ui::ButtonStyle> selected[] = {
      {"r6_toggle", widget_style_r6_toggle(true)},
      {"r6_tab", widget_style_r6_tab(true)},
      {"r6_segment", widget_style_r6_segment(true)},
      {"r6_select_violet", widget_style_r6_select_violet(true)},
      {"r6_select_tinted", widget_style_r6_select_tinted(kTextColor, true)},
      {"r8_select_tinted", widget_style_r8_select_tinted(kTextColor, true)},
      {"r8_select", widget_style_r8_select(true)},
      {"r8_select_grey", widget_style_r8_select_grey(true)},
      {"r10_select_blue", widget_style_r10_select_blue(true)}};
  // Compares whole records against the Active one, so a change in text or border fails too, and
  // the name tells which look broke.
  for (const auto& [name, style] : selected)
    for (const ButtonStatus s : kStatuses) EXPECT_EQ(style(Theme{}, s), style(Theme{}, ButtonStatus::Active)) << name;
  // The loop above only proves the statuses agree with each other; this pins one look to its
  // actual colours.
  const ButtonAppearance toggle = widget_style_r6_toggle(true)(Theme{}, ButtonStatus::Hovered);
  EXPECT_EQ(fill(toggle), kSelectedBlue);
  EXPECT_EQ(toggle.text_color, kAccentColor);
  // The one exception darkens on hover.
  EXPECT_EQ(fill(widget_style_r8_dark_select(Color::white(), true)(Theme{}, ButtonStatus::Hovered)), Color::hex(0x333333));
}

// Covers the looks that do react to the status, and the flags that switch such a reaction off.
TEST(WidgetStyles, HoverAndPressAndDisabled) {
  // This look lights on hover only: a press falls back to no background, unlike the styles in the
  // loop below.
  const auto blue = widget_style_r4_hover_blue(kTextColor);
  EXPECT_EQ(fill(blue(Theme{}, ButtonStatus::Hovered)), Color::hex(0xD8E2F5));
  EXPECT_EQ(fill(blue(Theme{}, ButtonStatus::Pressed)), std::nullopt);
  EXPECT_EQ(fill(blue(Theme{}, ButtonStatus::Active)), std::nullopt);
  // Every other status-dependent button lights alike on hover and press and draws disabled like active.
  for (const auto& style : {ui::ButtonStyle(widget_style_r0_ghost), ui::ButtonStyle(widget_style_r8_ghost),
                            ui::ButtonStyle(widget_style_table_status), widget_style_r6_toggle(false),
                            widget_style_r10_primary(Color::white(), true, true)}) {
    EXPECT_EQ(style(Theme{}, ButtonStatus::Hovered), style(Theme{}, ButtonStatus::Pressed));
    EXPECT_EQ(style(Theme{}, ButtonStatus::Disabled), style(Theme{}, ButtonStatus::Active));
    // Without this check a style that never changes would pass the two equalities above.
    EXPECT_NE(style(Theme{}, ButtonStatus::Hovered), style(Theme{}, ButtonStatus::Active));
  }
  for (const ButtonStatus s : kStatuses) {
    // A disabled primary keeps its grey fill even when the status says hovered or pressed.
    EXPECT_EQ(fill(widget_style_r10_primary(Color::white(), true, false)(Theme{}, s)), Color::hex(0xB5B5B5));
    // With the flag false these looks must stay without a background in every status.
    EXPECT_EQ(fill(widget_style_r6_enabled_hover(kTextColor, false)(Theme{}, s)), std::nullopt);
    EXPECT_EQ(fill(widget_style_r8_enabled_hover(kTextColor, false)(Theme{}, s)), std::nullopt);
    // Not primary: the enabled flag is not consulted.
    EXPECT_EQ(widget_style_r10_primary(kTextColor, false, false)(Theme{}, s),
              widget_style_r10_primary(kTextColor, false, true)(Theme{}, s));
  }
  // The tint's own alpha is replaced, not multiplied: 0.5 goes in and 0.08 comes out, where a
  // product would give 0.04.
  EXPECT_EQ(fill(widget_style_pill_tint_hover(Color::hex(0x2563EB, 0.5f))(Theme{}, ButtonStatus::Pressed)),
            Color::hex(0x2563EB, 0.08f));
}

// Samples the records field by field where a wrong argument order or a missed case would be easy
// to overlook.
TEST(WidgetStyles, ContainersAndFields) {
  EXPECT_EQ(widget_style_r8_left_tint(Color::hex(0x123456))(Theme{}).border.radius, ui::Radius(8, 0, 0, 8));
  const ContainerAppearance shadow = widget_style_r12_shadow(Theme{});
  // Border and shadow are compared whole, which fixes colour, width, radius, offset and blur
  // together.
  EXPECT_EQ(shadow.border, (ui::Border{Color::hex(0xE6E6E6), 1, ui::Radius(12)}));
  EXPECT_EQ(shadow.shadow, (ui::Shadow{Color::hex(0x000000, 0.13f), {0, 2}, 14}));
  EXPECT_EQ(widget_style_tooltip_dark(Theme{}).text_color, Color::white());
  EXPECT_EQ(widget_style_r10_swatch_frame(Color::white(), true)(Theme{}).border.width, 2);
  // Hue 120 falls at the start of sector 2, where the middle channel is 0. With full saturation
  // and value the floor is 0 too, so pure green must come out exactly.
  const auto preview = widget_style_r6_hsv_preview(120, 1, 1)(Theme{});
  EXPECT_EQ(std::get<Color>(*preview.background), Color::rgb8(0, 255, 0));
  EXPECT_EQ(widget_style_r12_editor(Theme{}, ui::InputStatus::Focused).border,
            (ui::Border{Color::hex(0x8193FF), 2, ui::Radius(12)}));
  // Hovered has to give the same edge as an unfocused field, since only focus widens it.
  EXPECT_EQ(widget_style_r12_editor(Theme{}, ui::InputStatus::Hovered).border,
            (ui::Border{Color::hex(0xCBD0DC), 1, ui::Radius(12)}));
  EXPECT_EQ(widget_style_color_selected_white(false)(Theme{}).color, kTextColor);
  // A theme with different colours must yield equal records, because the kit's looks are fixed and
  // don't follow the theme.
  const ui::Theme other{Color::white(), Color::black(), Color::white()};
  EXPECT_EQ(widget_style_r16_card(Theme{}), widget_style_r16_card(other));
  EXPECT_EQ(widget_style_r8_grey(Theme{}), widget_style_r8_grey(other));
}

// Draws a sample of the looks to a PNG for viewing by eye, then checks two pixels so that a blank
// or shifted picture fails. The asserts stop the test before an empty result is dereferenced.
TEST(WidgetStyles, Gallery) {
  auto fonts = ui::FontSystem::create();
  ASSERT_TRUE(fonts.has_value()) << fonts.error();
  auto offscreen = ui::OffscreenRenderer::create(**fonts);
  ASSERT_TRUE(offscreen.has_value()) << offscreen.error();
  // The fixed size of 150 by 44 is what the pixel positions at the end are computed from.
  auto swatch = [](const char* name, ui::ContainerStyle s) {
    return ui::Element(ui::container(ui::text(name).size(11)).width(ui::Fixed(150)).height(ui::Fixed(44)).padding(6).style(std::move(s)));
  };
  // Shares the swatch width, so columns line up, but takes its height from the label and the
  // padding of 8.
  auto chip = [](const char* name, ui::ButtonStyle s) {
    return ui::Element(ui::button(ui::text(name).size(11)).width(ui::Fixed(150)).padding({8, 8}).style(std::move(s)).on_press(1));
  };
  // The pixel checks depend on this order: the enabled and disabled primaries must stay fourth and
  // fifth in the fourth row, with three swatch rows above them.
  const std::vector<ui::Element> rows = {
      ui::row({swatch("r16_card", widget_style_r16_card), swatch("r16_dialog", widget_style_r16_dialog),
               swatch("r12_shadow", widget_style_r12_shadow), swatch("r12_panel", widget_style_r12_panel),
               swatch("r8_popover", widget_style_r8_popover)}).spacing(16),
      ui::row({swatch("tooltip_dark", widget_style_tooltip_dark), swatch("scrim45", widget_style_r0_scrim45),
               swatch("error_banner", widget_style_r10_error_banner), swatch("pill_dark", widget_style_pill_dark),
               swatch("signin_gradient", widget_style_signin_gradient)}).spacing(16),
      ui::row({swatch("r4_chip", widget_style_r4_chip), swatch("r10_light", widget_style_r10_light),
               swatch("r14_success", widget_style_r14_success_card), swatch("left_tint", widget_style_r8_left_tint(Color::hex(0xFDE68A))),
               swatch("hsv_preview", widget_style_r6_hsv_preview(210, 0.6f, 0.9f))}).spacing(16),
      ui::row({chip("table_status", widget_style_table_status), chip("r10_table", widget_style_r10_table),
               chip("r10_status", widget_style_r10_status), chip("primary", widget_style_r10_primary(Color::white(), true, true)),
               chip("primary off", widget_style_r10_primary(Color::white(), true, false))}).spacing(16),
      ui::row({chip("r6_toggle on", widget_style_r6_toggle(true)), chip("r6_tab on", widget_style_r6_tab(true)),
               chip("r6_segment off", widget_style_r6_segment(false)), chip("r8_dark_toggle on", widget_style_r8_dark_toggle(true)),
               chip("r3_option on", widget_style_r3_option(true))}).spacing(16),
      ui::row({chip("r4_swatch on", widget_style_r4_swatch(Color::hex(0xF59E0B), true)),
               chip("r5_swatch on", widget_style_r5_swatch(Color::hex(0x22C55E), true)),
               chip("r11_swatch off", widget_style_r11_swatch(Color::hex(0xEC4899), false)),
               chip("select_violet on", widget_style_r6_select_violet(true)),
               chip("choice off", widget_style_r8_choice(false))}).spacing(16)};
  const ui::Element gallery = ui::container(ui::column(rows).spacing(16)).padding(20);
  // Five items of 150 with four gaps of 16 and a padding of 20 on both sides need a width of 854,
  // which fits into 880.
  auto pixels = (*offscreen)->render(gallery, {880, 380});
  ASSERT_TRUE(pixels.has_value()) << pixels.error();
  // The folder must exist before the picture is written; an existing one is no error.
  std::filesystem::create_directories(TARVEL_STYLES_TEST_OUTPUT_DIR);
  ASSERT_TRUE(ui::write_png(*pixels, std::string(TARVEL_STYLES_TEST_OUTPUT_DIR) + "/style_gallery.png").has_value());
  // The dark primary and the grey disabled primary of the fourth row.
  const auto primary = pixels->at(20 + 3 * 166 + 4, 20 + 3 * 60 + 4 + 4);
  // One column further right at the same height, x = 688.
  const auto off = pixels->at(20 + 4 * 166 + 4, 20 + 3 * 60 + 4 + 4);
  // Only the red channel is compared, with a tolerance of 2 for rounding in the renderer.
  EXPECT_NEAR(primary.r, 0x1A, 2);
  EXPECT_NEAR(off.r, 0xB5, 2);
}

}  // namespace
}  // namespace tarvel::desktop::styles
