// The tool palette and its flyouts drawn headless: highlights, where a flyout sits, the
// drawing and card rows, and the picker's search, grid and presses.
#include <gtest/gtest.h>

#include "tarvel/desktop/view/tool_palette.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

class ToolPalette : public testing::ViewTest {};

TEST_F(ToolPalette, GroupsAreHighlightedForTheirMembers) {
  struct Case {
    std::string_view entry, tool;
    bool active;
  };
  const Case cases[] = {
      {"select", "select", true},  {"draw", "eraser", true},        {"draw", "pen", true},
      {"draw", "highlighter", true}, {"draw", "freedraw", true},     {"cards", "flip-card", true},
      {"cards", "task-card", true}, {"shape", "select", false},      {"draw", "Pen", false},
      {"cards", "sticker", false},  {"sticker", "sticker", true},
  };
  for (const auto& c : cases) EXPECT_EQ(palette_entry_active(c.entry, c.tool), c.active) << c.entry << " " << c.tool;
}

TEST_F(ToolPalette, AFlyoutSitsLevelWithItsEntry) {
  EXPECT_EQ(palette_entries().size(), 14u);
  EXPECT_EQ(palette_height(), 576);
  EXPECT_EQ(flyout_padding("select"), (FlyoutPadding{0, 526}));
  // "mindmap" is the last: h = 6 + 13 × 40 + 2 × 3 = 532, centre 551, d = 263.
  EXPECT_EQ(flyout_padding("mindmap"), (FlyoutPadding{526, 0}));
  // "draw": 6 + 9 × 40 + 6 = 372, centre 391, d = 103.
  EXPECT_EQ(flyout_padding("draw"), (FlyoutPadding{206, 0}));
  EXPECT_EQ(flyout_padding("nothing"), (FlyoutPadding{0, 576}));
}

TEST_F(ToolPalette, TheEraserHighlightsTheDrawEntryAndItsRowWithoutOptions) {
  AppState s;
  s.current_tool = "eraser";
  s.open_tool_group = "draw";
  auto flyout = flyout_layer(s);
  ASSERT_TRUE(flyout.has_value());
  show(ui::stack({palette_layer(s), std::move(*flyout)}).width(ui::Fill).height(ui::Fill), {420, 640});
  const ui::Pixels p = draw("palette_eraser");
  // The "draw" button (the tenth: 6 + 9 × 40 + 2 × 3 = 372 below the palette top at 32) is tinted.
  int accent = 0;
  for (std::uint32_t y = 406; y < 440; ++y)
    for (std::uint32_t x = 18; x < 56; ++x) accent += testing::near(p.at(x, y), Rgba{31, 79, 214, 255}, 30);
  EXPECT_GT(accent, 20);
  // Four rows of 150, the last selected; the flyout is as tall as four rows only.
  const auto boxes = testing::unique_boxes(this->boxes());
  int rows = 0;
  for (const ui::Rect& b : boxes) rows += b.width == 150 && b.height < 40;
  EXPECT_EQ(rows, 4);
  // A group whose tool has no options shows no flyout; the select entry's does.
  s.open_tool_group = "eraser";
  EXPECT_FALSE(flyout_layer(s).has_value());
  s.open_tool_group = "select";
  EXPECT_TRUE(flyout_layer(s).has_value());
  s.open_tool_group.reset();
  EXPECT_FALSE(flyout_layer(s).has_value());
}

TEST_F(ToolPalette, PickerMatchesLowerCasedQueriesInRowsOfSix) {
  PickerSet catalog;
  EXPECT_TRUE(picker_matches(catalog, "").empty());
  catalog.names = std::vector<std::string>{"star", "Star-Big", "heart", "star-small", "sun", "stars", "moon star",
                                           "a", "b"};
  EXPECT_EQ(picker_matches(catalog, "STAR"),
            (std::vector<std::string>{"star", "Star-Big", "star-small", "stars", "moon star"}));
  EXPECT_EQ(picker_matches(catalog, " star"), (std::vector<std::string>{"moon star"}));
  EXPECT_TRUE(picker_matches(catalog, "zzz").empty());
  std::vector<std::string> seven(catalog.names->begin(), catalog.names->begin() + 7);
  const auto rows = picker_rows(seven);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 6u);
  EXPECT_EQ(rows[1].size(), 1u);
}

TEST_F(ToolPalette, APickerCellWithoutItsPictureStillInserts) {
  AppState s;
  s.open_tool_group = "svg";
  s.icon_picker.names = std::vector<std::string>{"circle", "missing", "c", "d", "e", "f", "g"};
  const std::string_view circle =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><circle cx='5' cy='5' r='5' fill='#e03131'/></svg>";
  s.icon_picker.svgs["circle"] = std::vector<std::uint8_t>(circle.begin(), circle.end());
  auto flyout = flyout_layer(s);
  ASSERT_TRUE(flyout.has_value());
  show(std::move(*flyout), {420, 640});
  const ui::Pixels p = draw("picker_icons");
  // Cells are 36 × 36 with spacing 4; the grid sits below tabs, search and the empty message line.
  std::optional<ui::Rect> first_cell;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 36 && b.height == 36 && (!first_cell || b.y < first_cell->y || (b.y == first_cell->y && b.x < first_cell->x)))
      first_cell = b;
  ASSERT_TRUE(first_cell.has_value());
  EXPECT_TRUE(testing::near(p.at(std::uint32_t(first_cell->x + 18), std::uint32_t(first_cell->y + 18)),
                            Rgba{0xE0, 0x31, 0x31, 255}, 30));
  const ui::Point second{first_cell->x + 40 + 18, first_cell->y + 18};
  const auto sent = click(second);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is<Message::InsertPickerItem>());
  EXPECT_EQ(sent[0].get<Message::InsertPickerItem>().name, "missing");
  // The seventh item starts a second row.
  int cells = 0;
  for (const ui::Rect& b : testing::unique_boxes(boxes())) cells += b.width == 36 && b.height == 36;
  EXPECT_EQ(cells, 7);

  s.icon_picker.names.reset();
  show(*flyout_layer(s), {420, 640});
  draw("picker_loading");
}

// A hovered palette entry shows its tooltip, except while its own flyout is open: the tooltip
// would lie over the flyout's first items. Another entry's tooltip still shows.
TEST_F(ToolPalette, NoTooltipOverTheEntrysOwnOpenFlyout) {
  // In a 640-high window the palette's top is at 32; "line" and "shape" are the third and
  // fourth entries, after the separator below "select": centres at 140 and 180.
  struct Case {
    const char* what;
    std::optional<std::string> open;
    float hovered_y;
    bool tooltip;
  };
  const Case cases[] = {
      {"shapes, no flyout", std::nullopt, 180, true},
      {"shapes, its flyout open", "shape", 180, false},
      {"lines, its flyout open", "line", 140, false},
      {"lines, the shapes' flyout open", "shape", 140, true},
  };
  for (const auto& c : cases) {
    AppState s;
    s.open_tool_group = c.open;
    std::vector<ui::Element> layers{palette_layer(s)};
    if (auto flyout = flyout_layer(s)) layers.push_back(std::move(*flyout));
    show(ui::stack(std::move(layers)).width(ui::Fill).height(ui::Fill), {420, 640});
    send({ui::MouseMoved{{37, c.hovered_y}}});
    const ui::Pixels p = draw(std::string("palette_tooltip_") + (c.open ? *c.open : "none") + "_" +
                              std::to_string(int(c.hovered_y)));
    // The dark tooltip begins 6 right of the button (x 62), before any flyout (x 72).
    int dark = 0;
    for (std::uint32_t y = std::uint32_t(c.hovered_y) - 4; y < std::uint32_t(c.hovered_y) + 4; ++y)
      for (std::uint32_t x = 63; x < 71; ++x) dark += p.at(x, y).r < 90 && p.at(x, y).g < 90 && p.at(x, y).b < 90;
    EXPECT_EQ(dark > 20, c.tooltip) << c.what << ": " << dark;
  }
}

// The sticky-note flyout is as wide as its content: two rows of seven swatches, and the stack
// toggle as wide as a row.
TEST_F(ToolPalette, TheStickyNoteFlyoutIsAsWideAsItsSwatchRows) {
  AppState s;
  s.open_tool_group = "sticker";
  auto flyout = flyout_layer(s);
  ASSERT_TRUE(flyout.has_value());
  show(ui::stack({palette_layer(s), std::move(*flyout)}).width(ui::Fill).height(ui::Fill), {1024, 640});
  const ui::Pixels p = draw("palette_sticker_flyout");
  const float row = 7 * 22 + 6 * 6;  // 190
  int swatches = 0, toggles = 0, cards = 0;
  for (const ui::Rect& b : testing::unique_boxes(boxes())) {
    swatches += b.x >= 72 && b.width == 22 && b.height == 22;  // the palette's icons are 22 too
    toggles += b.width == row && b.height > 30 && b.height < 50;
    cards += b.x == 72 && b.width == row + 20;  // the card: the content and 10 of padding each side
  }
  EXPECT_EQ(swatches, 14);
  EXPECT_EQ(toggles, 1) << "the stack toggle spans one swatch row";
  EXPECT_EQ(cards, 1);
  // Right of the card the board shows through.
  EXPECT_TRUE(testing::near(p.at(72 + 230, 320), Rgba{255, 255, 255, 255}, 2));
}

}  // namespace
}  // namespace tarvel::desktop::view
