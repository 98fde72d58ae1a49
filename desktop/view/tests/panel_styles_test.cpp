// The panel and button styles as records and as pixels drawn headless.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tarvel/desktop/view/panel_styles.hpp"
#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::view {
namespace {

using ui::ButtonStatus;
using ui::Color;

// Rules about a button are checked in all of these states, so a difference in a single one is
// noticed.
constexpr ButtonStatus kStatuses[] = {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed,
                                      ButtonStatus::Disabled};

// The colours the pixel tests below see; what the records add is what pixels
// cannot show alone: colours come from the caller, dots are round at the size
// they are drawn, and the theme is never read.
TEST(PanelStyles, DotsTakeTheCallersColourAndAreRoundAtTheirSize) {
  struct Case { const char* name; ui::ContainerStyle (*style)(Color); float side; };
  const Case cases[] = {{"status dot", status_dot_style, 12}, {"member initials", member_initials_style, 20}};
  for (const Case& c : cases) {
    // One colour is half transparent and one opaque, so a style that forces the alpha or falls
    // back to a colour of its own fails on at least one of them.
    for (const Color colour : {Color::hex(0x16A34A, 0.5f), Color::hex(0x2563EB)}) {
      const ui::ContainerAppearance a = c.style(colour)(ui::Theme{});
      ASSERT_TRUE(a.background.has_value()) << c.name;
      EXPECT_EQ(std::get<Color>(*a.background), colour) << c.name << ": the alpha too";
      // A radius of half the side turns a square into a circle: 6 for the dot of 12 and 10 for the
      // initials of 20. A dot drawn at another size would need another radius.
      EXPECT_EQ(a.border.radius, ui::Radius(c.side / 2)) << c.name;
    }
  }
  for (const bool given : {true, false}) EXPECT_EQ(vote_dot_style(given)(ui::Theme{}).border.radius, ui::Radius(14));
}

TEST(PanelStyles, NoStyleReadsTheTheme) {
  // The second theme replaces three of its colours, so a style that took one of those would give
  // different records for the two themes.
  const ui::Theme plain{}, other{Color::white(), Color::black(), Color::white()};
  const ui::ContainerStyle containers[] = {status_dot_style(Color::hex(0x16A34A)),
                                           member_initials_style(Color::black()), vote_dot_style(true),
                                           vote_dot_style(false), dialog_backdrop_style()};
  for (const auto& style : containers) EXPECT_EQ(style(plain), style(other));
  const ui::ButtonStyle buttons[] = {stepper_button_style(), pill_button_style(Color::hex(0x7C3AED), Color::white())};
  for (const auto& style : buttons)
    for (const ButtonStatus s : kStatuses) EXPECT_EQ(style(plain, s), style(other, s));
  EXPECT_EQ(sign_in_icon_style()(plain), sign_in_icon_style()(other));
}

// Hovering sets the alpha to 0.85 whatever it was. A fill at 0.5 therefore becomes denser, where
// multiplying would give 0.425, and an opaque fill becomes slightly transparent.
TEST(PanelStyles, PillAlphaIsReplacedWhileHoveredOrPressed) {
  for (const float alpha : {1.0f, 0.5f}) {
    const Color fill = Color::hex(0x7C3AED, alpha);
    const auto style = pill_button_style(fill, Color::white());
    for (const ButtonStatus s : kStatuses) {
      const ui::ButtonAppearance a = style(ui::Theme{}, s);
      const bool lit = s == ButtonStatus::Hovered || s == ButtonStatus::Pressed;
      ASSERT_TRUE(a.background.has_value());
      EXPECT_EQ(std::get<Color>(*a.background), fill.with_alpha(lit ? 0.85f : alpha));
      EXPECT_EQ(a.text_color, Color::white());
    }
  }
  const auto stepper = stepper_button_style();
  for (const ButtonStatus s : kStatuses) EXPECT_EQ(stepper(ui::Theme{}, s), stepper(ui::Theme{}, ButtonStatus::Active));
}

class PanelStylePixels : public ::testing::Test {
protected:
  // The renderer is created from the fonts, so they have to come first. A failed ASSERT here keeps
  // the test body from running with empty pointers.
  void SetUp() override {
    auto f = ui::FontSystem::create();
    ASSERT_TRUE(f.has_value()) << f.error();
    fonts = std::move(*f);
    auto r = ui::OffscreenRenderer::create(*fonts);
    ASSERT_TRUE(r.has_value()) << r.error();
    offscreen = std::move(*r);
  }
  // Draws `root` with the pointer at `pointer` (none: outside).
  ui::Pixels draw(const ui::Element& root, ui::Size size, std::optional<ui::Point> pointer, const std::string& name) {
    // A new interface for each call means that no hover state is carried from one drawing to the
    // next, so the idle and hovered pictures are independent.
    ui::UserInterface interface;
    ui::Context& context = offscreen->context();
    interface.rebuild(root, size, context);
    // The move is sent after the rebuild because the pointer can be matched to a widget only once
    // the layout exists.
    if (pointer) interface.handle_events({ui::MouseMoved{*pointer}}, context);
    // The background is opaque white, which is what over_white assumes for its expected values.
    auto pixels = offscreen->render(interface, context, size, Color::white());
    if (!pixels) {
      // Transparent black of the same size: every probe fails after this line.
      ADD_FAILURE() << name << ": " << pixels.error();
      const auto w = static_cast<std::uint32_t>(size.width), h = static_cast<std::uint32_t>(size.height);
      return ui::Pixels{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
    }
    // The directory is made before each write, and the result of writing the PNG is ignored: the
    // picture is for looking at, and the tests judge the returned pixels.
    std::filesystem::create_directories(TARVEL_VIEW_TEST_OUTPUT_DIR);
    (void)ui::write_png(*pixels, std::string(TARVEL_VIEW_TEST_OUTPUT_DIR) + "/" + name + ".png");
    return std::move(*pixels);
  }
  // What `c` at alpha `a` over white encodes to, blended in linear light.
  static int over_white(float c, float a) {
    // These two are the sRGB decoding and encoding curves. Black at alpha 0.2 leaves 0.8 of the
    // white's linear light, which encodes to 231; mixing the encoded values directly would give
    // 204.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto enc = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    return int(std::lround(enc(lin(c) * a + (1 - a)) * 255));
  }

  // Members are destroyed in reverse order, so the renderer goes before the fonts it was created
  // from. Swapping the two declarations would reverse that.
  std::unique_ptr<ui::FontSystem> fonts;
  std::unique_ptr<ui::OffscreenRenderer> offscreen;
};

// A button without a press message is a disabled one, so leaving out on_press is how that state is
// made. The number 1 is just some message, as nothing here presses the button.
ui::Element pill_button(Color fill, bool enabled) {
  ui::Button b = ui::button(ui::text("Закрыть").size(15)).padding({10, 18}).style(pill_button_style(fill, Color::hex(0x1E293B)));
  if (enabled) b.on_press(1);
  return b;
}

TEST_F(PanelStylePixels, DisabledPillDrawsLikeActive) {
  const Color secondary = Color::hex(0xF1F5F9);
  const ui::Pixels active = draw(pill_button(secondary, true), {140, 44}, std::nullopt, "pill_active");
  const ui::Pixels disabled = draw(pill_button(secondary, false), {140, 44}, std::nullopt, "pill_disabled");
  // The whole buffers are compared, so a difference in the label or the edge counts as well as one
  // in the fill.
  EXPECT_EQ(active.rgba, disabled.rgba);
  // The point is at half the height of 44 and left of the label, which starts after a padding of
  // 18, so it shows the bare fill inside the pill's rounded end.
  EXPECT_EQ(active.at(4, 22), (ui::Pixels::Rgba{0xF1, 0xF5, 0xF9, 255}));
}

TEST_F(PanelStylePixels, HoveredPillTakesAlpha085InsteadOfMultiplying) {
  const Color half = Color::hex(0x7C3AED, 0.5f);
  const ui::Pixels idle = draw(pill_button(half, true), {140, 44}, std::nullopt, "pill_half_idle");
  // The pointer rests at (70, 22), the centre of the 140 × 44 button, while the probe stays near
  // the left end, clear of the text.
  const ui::Pixels hovered = draw(pill_button(half, true), {140, 44}, ui::Point{70, 22}, "pill_half_hovered");
  const auto p = hovered.at(4, 22);
  // The expected value is calculated in floating point and the drawn one is rounded on its own
  // way, so one step of difference is allowed.
  EXPECT_NEAR(p.r, over_white(0x7C / 255.0f, 0.85f), 1);
  EXPECT_NEAR(p.g, over_white(0x3A / 255.0f, 0.85f), 1);
  EXPECT_NEAR(p.b, over_white(0xED / 255.0f, 0.85f), 1);
  EXPECT_NEAR(idle.at(4, 22).g, over_white(0x3A / 255.0f, 0.5f), 1);
  // An opaque fill becomes slightly transparent.
  const ui::Pixels opaque = draw(pill_button(Color::hex(0x7C3AED), true), {140, 44}, ui::Point{70, 22}, "pill_opaque_hovered");
  EXPECT_NEAR(opaque.at(4, 22).g, over_white(0x3A / 255.0f, 0.85f), 1);
}

TEST_F(PanelStylePixels, StepperLooksTheSameHoveredAndIdle) {
  const auto stepper = [] {
    return ui::Element(ui::button(ui::text("+").size(18).color(Color::hex(0x7C3AED)))
                           .width(ui::Fixed(28))
                           .height(ui::Fixed(28))
                           .style(stepper_button_style())
                           .on_press(1));
  };
  const ui::Pixels idle = draw(stepper(), {28, 28}, std::nullopt, "stepper_idle");
  const ui::Pixels hovered = draw(stepper(), {28, 28}, ui::Point{14, 14}, "stepper_hovered");
  EXPECT_EQ(idle.rgba, hovered.rgba);
  // The probe is near the top edge, above the "+" sign, and so sees the button's fill.
  EXPECT_EQ(idle.at(14, 3), (ui::Pixels::Rgba{0xED, 0xE9, 0xFE, 255}));
}

TEST_F(PanelStylePixels, DotsShowTheirColoursAndAlpha) {
  // The inner space gives the container its size, so the side passed here has to suit the radius
  // the style sets, or the dot would not be round.
  const auto dot = [](ui::ContainerStyle s, float side) {
    return ui::Element(ui::container(ui::space(ui::Fixed(side), ui::Fixed(side))).style(std::move(s)));
  };
  // With gaps of 4 the dots start at x = 0, 32, 60 and 76. The probes at 14, 46 and 66 hit the
  // centres of the first three, and 92 lies inside the fourth, which ends at 96. Centring puts the
  // middles at y = 14.
  const ui::Pixels p = draw(ui::row({dot(vote_dot_style(true), 28), dot(vote_dot_style(false), 28),
                                     dot(status_dot_style(Color::hex(0x000000, 0.5f)), 12),
                                     dot(member_initials_style(Color::hex(0x2563EB)), 20)})
                                .spacing(4)
                                .align_items(ui::Alignment::Center),
                            {108, 28}, std::nullopt, "dots");
  EXPECT_EQ(p.at(14, 14), (ui::Pixels::Rgba{0x7C, 0x3A, 0xED, 255}));
  EXPECT_EQ(p.at(46, 14), (ui::Pixels::Rgba{0xE2, 0xE8, 0xF0, 255}));
  EXPECT_NEAR(p.at(66, 14).r, over_white(0, 0.5f), 1);
  EXPECT_EQ(p.at(1, 1), (ui::Pixels::Rgba{255, 255, 255, 255})); // rounded corner of the 28 dot
  EXPECT_EQ(p.at(92, 14), (ui::Pixels::Rgba{0x25, 0x63, 0xEB, 255}));
}

TEST_F(PanelStylePixels, BackdropDarkensWhatIsUnderIt) {
  const ui::Pixels p = draw(ui::container(ui::space(ui::Fixed(40), ui::Fixed(40))).style(dialog_backdrop_style()),
                            {40, 40}, std::nullopt, "backdrop");
  // Black at alpha 0.2 over white comes out at about 231 when blended in linear light, a slight
  // darkening.
  EXPECT_NEAR(p.at(20, 20).r, over_white(0, 0.2f), 1);
}

} // namespace
} // namespace tarvel::desktop::view
