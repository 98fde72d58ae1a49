// Layout rules the views' pixels rely on, with the numbers of real screens.
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
namespace {

using testing::UiTest;

// Lays out small element trees within a given size and compares the resulting boxes with sums
// worked out by hand. The returned nodes nest like the elements, and a child's position counts
// from its parent, not from the screen. Most trees sit inside an extra container, so the element
// under test is the root's first child and takes the size it asks for.
class LayoutTest : public UiTest {};

// A fixed square in place of a picture, so the expected sizes do not depend on fonts.
Element icon(float side) { return space(Fixed(side), Fixed(side)); }

TEST_F(LayoutTest, ButtonsAreContentPlusPaddingAndFixedSizesWin) {
  struct Case {
    const char* name;
    Element element;
    Size expected;
  };
  // Padding counts on both sides: 22 + 2 × 8 = 38. The default adds 10 left and right and 5 above
  // and below, so 10 becomes 30 × 20. A fixed width replaces only the width: 32 stays, while the
  // height is 30 + 2 × 10 = 50.
  const Case cases[] = {
      {"palette button: 22 icon, padding 8", button(icon(22)).padding(8), {38, 38}},
      {"toolbar icon: 18 icon, padding 7", button(icon(18)).padding(7), {32, 32}},
      {"default padding 5/10", button(icon(10)), {30, 20}},
      {"fixed width beats padding", button(icon(30)).padding(10).width(Fixed(32)), {32, 50}},
      {"fixed 28 × 28 stepper", button(text("+").size(18)).width(Fixed(28)).height(Fixed(28)), {28, 28}},
      {"fixed larger than limits is clamped", container(icon(10)).width(Fixed(500)), {400, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lay_out(container(c.element), {400, 300}).children[0].size(), c.expected) << c.name;
  }
}

TEST_F(LayoutTest, TextHeightIsSizeTimesLineHeightTimesLines) {
  struct Case {
    float size, line_height;
    const char* content;
    float wrap;
    float lines;
  };
  // A wrap of 0 means no fixed width, and lines of 0 means the text has to wrap and its line count
  // is left open. An empty string still takes one line, 12 × 1.3 = 15.6.
  const Case cases[] = {
      {13, 1.3f, "Board", 0, 1}, {14, 1.0f, "Проект", 0, 1}, {15, 1.3f, "one\ntwo\nthree", 0, 3},
      {12, 1.3f, "", 0, 1},      {16, 1.25f, "word word word word", 90, 0},
  };
  for (const Case& c : cases) {
    const Element t = text(c.content).size(c.size).line_height(c.line_height);
    const LayoutNode node = lay_out(container(t).width(c.wrap > 0 ? Fixed(c.wrap) : Shrink), {800, 600});
    const float h = node.children[0].size().height;
    if (c.lines > 0) {
      EXPECT_FLOAT_EQ(h, c.size * c.line_height * c.lines) << c.content;
    } else {
      // Wrapped: whole lines, more than one, each no wider than the box.
      const float lines = h / (c.size * c.line_height);
      // Compared with 1.5 rather than 1, so rounding cannot make a single line pass as wrapped.
      EXPECT_GT(lines, 1.5f) << c.content;
      EXPECT_FLOAT_EQ(lines, std::round(lines)) << c.content;
      EXPECT_LE(node.children[0].size().width, c.wrap);
    }
  }
}

TEST_F(LayoutTest, PaletteColumnIs576High) {
  // 14 buttons of 38 with a 1-high rule after the first and the seventh,
  // spacing 2, inside padding 6.
  Flex palette = column().spacing(2).align_items(Alignment::Center);
  // 14 × 38 for the buttons, 2 for the rules and 15 gaps of 2 make 564; the padding of 6 on both
  // sides brings it to 576. The width is 38 + 12 = 50.
  for (int i = 0; i < 14; ++i) {
    palette.push(button(icon(22)).padding(8));
    if (i == 0 || i == 6) palette.push(space(Fixed(22), Fixed(1)));
  }
  // The outer padding is equal above and below, so it does not shift the centred card: y is 72.
  const LayoutNode node = lay_out(container(container(palette).padding(6)).padding(12).height(Fill).align_y(Alignment::Center), {1280, 720});
  const LayoutNode& card = node.children[0];
  EXPECT_EQ(card.size(), (Size{50, 576}));
  EXPECT_FLOAT_EQ(card.bounds.y, (720 - 576) / 2.0f);
  // The second button follows the first, its rule and two spacings.
  EXPECT_FLOAT_EQ(card.children[0].children[2].bounds.y, 38 + 2 + 1 + 2);
}

TEST_F(LayoutTest, ToolbarWidthIsSumOfWidthsPlusSpacingPlusPadding) {
  const std::vector<float> widths = {32, 32, 76, 32, 120, 32};
  Flex items = row().spacing(6).align_items(Alignment::Center);
  float sum = 0;
  for (float w : widths) {
    items.push(button(icon(18)).padding(7).width(Fixed(w)));
    sum += w;
  }
  // The padding {4, 6} is vertical, then horizontal. The widths add up to 324, five gaps add 30
  // and the padding 12, giving 366; the height is 32 + 8 = 40.
  const LayoutNode node = lay_out(container(container(items).padding({4, 6})), {1280, 720});
  const float n = static_cast<float>(widths.size());
  EXPECT_EQ(node.children[0].size(), (Size{sum + 6 * (n - 1) + 12, 40}));
}

TEST_F(LayoutTest, FillPortionsShareWhatIsLeftAndSpacingIsOnlyBetween) {
  // The fixed 50 and two gaps of 10 leave 230 of the 300. Four portions share it, 57.5 each, so
  // the last child gets 172.5 and ends exactly at the right edge.
  const LayoutNode node = lay_out(row({space(Fixed(50), Fixed(10)), space(FillPortion(1), Fixed(10)),
                                       space(FillPortion(3), Fixed(10))})
                                      .spacing(10)
                                      .width(Fill),
                                  {300, 100});
  // An assertion, because the lines below index the children.
  ASSERT_EQ(node.children.size(), 3u);
  EXPECT_FLOAT_EQ(node.children[1].bounds.x, 60);
  EXPECT_FLOAT_EQ(node.children[1].size().width, 57.5f);
  EXPECT_FLOAT_EQ(node.children[2].bounds.x, 127.5f);
  EXPECT_FLOAT_EQ(node.children[2].size().width, 172.5f);
  EXPECT_FLOAT_EQ(node.children[2].bounds.right(), 300);
}

TEST_F(LayoutTest, StackIsAsLargeAsItsNonFillLayersAndStretchesFillLayers) {
  const LayoutNode node = lay_out(container(stack({space(Fixed(120), Fixed(40)), space(Fill, Fill),
                                                   space(Fixed(60), Fixed(90))})),
                                  {800, 600});
  const LayoutNode& s = node.children[0];
  // The width comes from the first layer and the height from the third. The filling layer has no
  // say in the size and is stretched to it afterwards.
  EXPECT_EQ(s.size(), (Size{120, 90}));
  EXPECT_EQ(s.children[1].size(), (Size{120, 90}));
}

TEST_F(LayoutTest, ModalCardIsCentredOverAFullScreenBackdrop) {
  const Element card = container(space(Fixed(400), Fixed(250))).padding(24);
  const LayoutNode node = lay_out(stack({space(Fill, Fill), container(space(Fill, Fill)),
                                         container(card).width(Fill).height(Fill).center()})
                                      .width(Fill)
                                      .height(Fill),
                                  {1280, 720});
  const LayoutNode& centred = node.children[2];
  EXPECT_EQ(centred.size(), (Size{1280, 720}));
  // The card is 400 + 48 by 250 + 48, which puts it at (416, 211). The container around it fills
  // the screen, but the card keeps its own size.
  EXPECT_EQ(centred.children[0].bounds, (Rect{(1280 - 448) / 2.0f, (720 - 298) / 2.0f, 448, 298}));
}

TEST_F(LayoutTest, AShrinkColumnOfFillChildrenFillsItsParent) {
  // The column has no width of its own; the one filling child makes it take the full 300, although
  // the other child needs only 80.
  const LayoutNode node = lay_out(container(column({space(Fixed(80), Fixed(10)), space(Fill, Fixed(5))})).width(Fixed(300)),
                                  {800, 600});
  EXPECT_FLOAT_EQ(node.children[0].size().width, 300);
  EXPECT_FLOAT_EQ(node.children[0].children[1].size().width, 300);
  // Without a filling child it keeps to its content.
  const LayoutNode tight = lay_out(container(column({space(Fixed(80), Fixed(10))})).width(Fixed(300)), {800, 600});
  EXPECT_FLOAT_EQ(tight.children[0].size().width, 80);
}

} // namespace
} // namespace tarvel::ui
