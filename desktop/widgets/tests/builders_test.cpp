// The shared builders laid out, pressed and drawn headless.
#include <gtest/gtest.h>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "widget_fixture.hpp"

namespace tarvel::desktop::widgets {
namespace {

using testing::near;
using Rgba = ui::Pixels::Rgba;

// Adds nothing to WidgetTest; the name only groups the tests.
class Builders : public testing::WidgetTest {};

TEST_F(Builders, DisabledPrimaryButtonIsGreyAndSendsNothing) {
  // The two flags are primary and enabled, in that order: a disabled primary button, an enabled
  // one and a disabled secondary one.
  show(ui::row({labelled_button("Создать", Message::SubmitCreateBoard{}, true, false),
                labelled_button("Создать", Message::SubmitCreateBoard{}, true, true),
                labelled_button("Отмена", Message::CloseCreateBoard{}, false, false)})
           .spacing(10),
       {320, 60});
  const ui::Pixels p = draw("labelled_buttons");
  // Both samples lie near a button's left edge, clear of its label, so they read the fill: grey
  // when disabled, nearly black when enabled.
  EXPECT_TRUE(near(p.at(4, 18), Rgba{0xB5, 0xB5, 0xB5, 255})) << int(p.at(4, 18).r);
  EXPECT_TRUE(near(p.at(105, 18), Rgba{0x1A, 0x1A, 0x1A, 255})) << int(p.at(105, 18).r);
  EXPECT_TRUE(click({20, 18}).empty());
  const auto sent = click({120, 18});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is<Message::SubmitCreateBoard>());
  // A secondary button ignores its enabled flag in its look, but not in what it sends.
  EXPECT_TRUE(click({230, 18}).empty());
}

TEST_F(Builders, AvatarInitialIsTheFullUpperCaseOfTheFirstCharacter) {
  // "ß" has no single capital in the full mapping, so one character gives two letters. Cutting the
  // first character off before the mapping keeps the "a" out.
  EXPECT_EQ(upper_case_text(first_character("ßa")), "SS");
  EXPECT_EQ(upper_case_text(first_character("мария")), "М");
  EXPECT_EQ(upper_case_text(first_character("")), "");
  // With 64 pixels per badge and gaps of 8, the badges start at x 0, 72 and 144.
  show(ui::row({avatar_badge(nullptr, "ßa", 64), avatar_badge(nullptr, "", 64), avatar_badge(nullptr, "Анна", 28)})
           .spacing(8),
       {180, 64});
  const ui::Pixels p = draw("avatar_badges");
  const Rgba accent{31, 79, 214, 255};
  // The empty name: a plain blue circle, its corners white.
  for (const ui::Point at : {ui::Point{96, 32}, ui::Point{96, 12}, ui::Point{110, 40}})
    EXPECT_TRUE(near(p.at(std::uint32_t(at.x), std::uint32_t(at.y)), accent)) << at.x << "," << at.y;
  // One pixel inside the box of the second badge, which starts at x 72, but outside its circle, so
  // the white background shows.
  EXPECT_TRUE(near(p.at(73, 1), Rgba{255, 255, 255, 255}));
  // The letters are white on the blue circle.
  int white = 0;
  // Only the middle of the first badge is searched, which keeps the white corners out of the
  // count. The wider tolerance lets in slightly blended glyph pixels.
  for (std::uint32_t x = 10; x < 54; ++x)
    for (std::uint32_t y = 16; y < 48; ++y) white += near(p.at(x, y), Rgba{255, 255, 255, 255}, 10);
  EXPECT_GT(white, 60);
}

TEST_F(Builders, PictureAvatarShowsThePicture) {
  auto picture = std::make_shared<ui::ImageData>();
  picture->width = picture->height = 4;
  picture->pixels.assign(4 * 4 * 4, 0);
  // Four bytes per pixel: red is set to 200 and alpha to 255, so the picture is opaque and unlike
  // the badge's blue.
  for (std::size_t i = 0; i < 16; ++i) picture->pixels[i * 4] = 200, picture->pixels[i * 4 + 3] = 255;
  picture->key = 77;
  // A name is passed as well, so the red centre shows that the picture takes the place of the
  // initial.
  show(avatar_badge(picture, "Анна", 28), {28, 28});
  EXPECT_TRUE(near(draw("avatar_picture").at(14, 14), Rgba{200, 0, 0, 255}));
}

TEST_F(Builders, EmptyTooltipLabelGivesTheElementItself) {
  const ui::Element plain = ui::text("x");
  // Comparing widget addresses shows whether a layer was added: an empty label must give back the
  // same widget, a real one a new widget around it.
  EXPECT_EQ(&with_tooltip(plain, "", TooltipSide::Below).widget(), &plain.widget());
  EXPECT_NE(&with_tooltip(plain, "Подсказка", TooltipSide::Right).widget(), &plain.widget());
  // An icon outside the table gets no tooltip layer at all.
  const std::string unknown = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1 1'/>";
  EXPECT_EQ(icon_tooltip_label(unknown), "");
  show(tool_icon_button(unknown, Message::Undo{}, false), {40, 40});
  // Hovers over the button, which is when a tooltip would appear.
  send({ui::MouseMoved{{16, 16}}});
  const ui::Pixels p = draw("tool_icon_without_tooltip");
  EXPECT_EQ(p.width, 40u);
}

TEST_F(Builders, TooltipLabelsCompareTheWholeSource) {
  EXPECT_EQ(icon_tooltip_label(icons::stroke), "Обводка");
  EXPECT_EQ(icon_tooltip_label(icons::fill), "Заливка");
  EXPECT_EQ(icon_tooltip_label(icons::undo), "Отменить");
  EXPECT_EQ(icon_tooltip_label(icons::numbered_list), "Нумерованный список");
  // The same text at another address is the same icon; a prefix is not.
  EXPECT_EQ(icon_tooltip_label(std::string(icons::redo)), "Повторить");
  // One byte short of the full source is enough to find nothing.
  EXPECT_EQ(icon_tooltip_label(icons::redo.substr(0, icons::redo.size() - 1)), "");
  // This icon has a constant but no label, so it gets an empty string like an unknown one.
  EXPECT_EQ(icon_tooltip_label(icons::close), "");
}

TEST_F(Builders, HoveredToolIconShowsItsTooltipBelow) {
  // The padding puts the 32 × 32 button at (60, 8), so (76, 24) is its centre and the space below
  // has room for the bubble.
  show(ui::container(tool_icon_button(icons::undo, Message::Undo{}, true)).padding({8, 60, 40, 60}), {160, 90});
  send({ui::MouseMoved{{76, 24}}});
  const ui::Pixels p = draw("tool_icon_tooltip");
  // The dark bubble below the 32 × 32 button.
  int dark = 0;
  // The searched area starts at y 46, below the button's lower edge at 40, so the icon's own dark
  // pixels aren't counted.
  for (std::uint32_t x = 40; x < 120; ++x)
    for (std::uint32_t y = 46; y < 70; ++y) dark += p.at(x, y).r < 90;
  EXPECT_GT(dark, 200);
  // The click comes while the tooltip is showing, so the bubble must not swallow the press.
  const auto sent = click({76, 24});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is<Message::Undo>());
}

TEST_F(Builders, ProviderButtonIs322Wide) {
  show(provider_button(icons::google, "Продолжить с Google", Message::GoogleLoginPressed{}), {400, 60});
  // The button is the root of the tree, so the root's bounds are its own: 322, not the window's
  // 400.
  EXPECT_EQ(interface.layout().bounds.width, 322);
  draw("provider_button");
  // Presses near the right edge to show that the whole width reacts, not just the icon and label.
  const auto sent = click({300, 20});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is<Message::GoogleLoginPressed>());
}

TEST_F(Builders, ModalCardTakesPressesAndTheBackdropCloses) {
  ui::Element backdrop = ui::mouse_area(ui::container(ui::space(ui::Fill, ui::Fill)).width(ui::Fill).height(ui::Fill).style(
                                            styles::widget_style_r0_scrim45))
                             .on_press(Message(Message::CloseShareDialog{}));
  // This container fills the window only to centre the card. Presses beside the card have to fall
  // through it to the backdrop underneath.
  ui::Element card = ui::container(modal_frame("Заголовок", "Подзаголовок", ui::text("Содержимое"), Message::CloseShareDialog{}))
                         .width(ui::Fill)
                         .height(ui::Fill)
                         .center();
  show(ui::stack({std::move(backdrop), std::move(card)}).width(ui::Fill).height(ui::Fill), {600, 400});
  draw("modal_frame");
  const auto on_card = click({300, 220});
  ASSERT_EQ(on_card.size(), 1u);
  // The card answers a press with Tick, so the backdrop below never closes the dialog from a click
  // on the card.
  EXPECT_TRUE(on_card[0].is<Message::Tick>());
  const auto outside = click({20, 20});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_TRUE(outside[0].is<Message::CloseShareDialog>());
}

TEST_F(Builders, AnchoredOverlayPlacesItsContent) {
  show(ui::stack({ui::space(ui::Fill, ui::Fill), anchored_overlay(ui::space(ui::Fixed(30), ui::Fixed(20)), 70, 45)})
           .width(ui::Fill)
           .height(ui::Fill),
       {200, 120});
  bool found = false;
  // Exact comparison of position and size: the overlay must move its content to (70, 45) without
  // stretching it beyond 30 × 20.
  for (const ui::Rect& b : boxes()) found = found || b == ui::Rect{70, 45, 30, 20};
  EXPECT_TRUE(found);
}

TEST_F(Builders, RulesAndWordmarkHaveTheirSizes) {
  show(ui::column({ui::row({tab_divider(), glyph_button("+", Message::Tick{})}), menu_rule(), wordmark_picture()}), {200, 120});
  const std::vector<ui::Rect> b = boxes();
  // Looks for a size anywhere in the tree, so the test doesn't depend on how deeply a builder
  // nests its parts.
  auto has = [&](float w, float h) {
    return std::ranges::any_of(b, [&](const ui::Rect& r) { return r.width == w && r.height == h; });
  };
  EXPECT_TRUE(has(1, 38));
  EXPECT_TRUE(has(28, 28));
  // The menu rule takes the full window width of 200; the other three sizes are fixed.
  EXPECT_TRUE(has(200, 1));
  EXPECT_TRUE(has(120, 34));
  draw("rules_and_wordmark");
}

}  // namespace
}  // namespace tarvel::desktop::widgets
