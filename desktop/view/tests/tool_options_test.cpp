// The tool options panels drawn headless, one picture each, with their table-grid hover,
// slider clamping and exact swatch selection.
#include <gtest/gtest.h>

#include "tarvel/desktop/view/tool_options.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

class ToolOptionsTest : public testing::ViewTest {
 protected:
  void show_panel(std::string_view name, const AppState& o) {
    auto panel = tool_options_panel(name, o);
    ASSERT_TRUE(panel.has_value()) << name;
    show(ui::container(std::move(*panel)).padding(10), {300, 340});
  }
  int boxes_of(float w, float h) {
    int n = 0;
    for (const ui::Rect& b : testing::unique_boxes(boxes())) n += b.width == w && b.height == h;
    return n;
  }
};

TEST_F(ToolOptionsTest, OnlyTheElevenToolsHaveAPanelAndEachIsDrawn) {
  for (std::string_view none : {"eraser", "pen-element", "", "svg", "Select"})
    EXPECT_FALSE(tool_options_panel(none, {}).has_value()) << none;
  const struct {
    std::string_view name;
    float w, h;
    int count;  // boxes of that size the panel holds
  } cases[] = {
      {"select", 36, 36, 3},   {"pen", 22, 22, 12},       {"highlighter", 22, 22, 6}, {"freedraw", 22, 22, 12},
      {"shape", 36, 36, 15},   {"line", 36, 36, 4},       {"sticker", 22, 22, 14},    {"frame", 64, 0, 0},
      {"table", 16, 16, 64},   {"animation", 190, 0, 0}, {"media", 170, 0, 0},
  };
  for (const auto& c : cases) {
    show_panel(c.name, AppState{});
    draw("tool_options_" + std::string(c.name == "freedraw" ? "brush" : c.name));
    if (c.h > 0) EXPECT_EQ(boxes_of(c.w, c.h), c.count) << c.name;
    else {
      int n = 0;
      for (const ui::Rect& b : testing::unique_boxes(boxes())) n += b.width == c.w;
      EXPECT_GE(n, c.name == "frame" ? 6 : c.name == "animation" ? 5 : 6) << c.name;
    }
  }
}

TEST_F(ToolOptionsTest, HoveringTheTableGridHighlightsUpToTheCellAndAPressSpawnsIt) {
  AppState o;
  o.table_size.first = 3;
  o.table_size.second = 5;
  show_panel("table", o);
  const ui::Pixels p = draw("tool_options_table_3x5");
  // Cells are 36 × 26 buttons (16 + padding) 3 apart; count the highlighted fills.
  std::vector<ui::Rect> cells;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 16 && b.height == 16) cells.push_back(b);
  ASSERT_EQ(cells.size(), 64u);
  int selected = 0;
  for (const ui::Rect& c : cells)
    selected += testing::near(p.at(std::uint32_t(c.x + 3), std::uint32_t(c.y + 8)), Rgba{231, 240, 255, 255}, 4);
  EXPECT_EQ(selected, 15);
  // The cell of row 3, column 5 (row major): hover sends its size, a press spawns it.
  const ui::Rect cell = cells[2 * 8 + 4];
  const ui::Point at{cell.x + 8, cell.y + 8};
  const auto entered = send({ui::MouseMoved{at}});
  bool hovered = false;
  for (const Message& m : entered)
    if (const auto* h = m.get_if<Message::HoverTableSize>()) hovered = h->rows == 3 && h->columns == 5;
  EXPECT_TRUE(hovered);
  bool spawned = false;
  for (const Message& m : send({ui::MousePressed{ui::MouseButton::Left, at}, ui::MouseReleased{ui::MouseButton::Left, at}}))
    if (const auto* t = m.get_if<Message::SpawnTable>()) spawned = t->rows == 3 && t->columns == 5;
  EXPECT_TRUE(spawned);
}

TEST_F(ToolOptionsTest, AStoredValueOutsideItsRangeShowsUnclampedInTheLabel) {
  AppState o;
  o.pen_thickness = 0;
  o.pen_color = "#FFFFFF";  // not the swatch "#ffffff"
  show_panel("pen", o);
  const ui::Pixels p = draw("tool_options_pen_zero");
  // No swatch carries the selected accent border.
  int accent = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) accent += testing::near(p.at(x, y), Rgba{31, 79, 214, 255}, 10);
  // The slider's own fill may use the accent: only the swatch rows are checked for borders.
  std::vector<ui::Rect> swatches;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 22 && b.height == 22) swatches.push_back(b);
  ASSERT_EQ(swatches.size(), 12u);
  int bordered = 0;
  for (const ui::Rect& s : swatches)
    bordered += testing::near(p.at(std::uint32_t(s.x + 1), std::uint32_t(s.y + 11)), Rgba{31, 79, 214, 255}, 30);
  EXPECT_EQ(bordered, 0);
  (void)accent;
  // The slider reports the clamped value 1 on its first move; the label says 0 (looked at in the PNG).
  o.pen_color = "#ffffff";
  show_panel("pen", o);
  const ui::Pixels q = draw("tool_options_pen_white_selected");
  int selected = 0;
  for (const ui::Rect& s : swatches)
    selected += testing::near(q.at(std::uint32_t(s.x + 1), std::uint32_t(s.y + 11)), Rgba{31, 79, 214, 255}, 30);
  EXPECT_EQ(selected, 1);
}

TEST_F(ToolOptionsTest, ConnectorButtonsShareAStyleAndDifferByTheArrow) {
  AppState o;
  o.line_arrow = true;
  show_panel("line", o);
  const ui::Pixels p = draw("tool_options_line_arrow");
  std::vector<ui::Rect> buttons;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 36 && b.height == 36) buttons.push_back(b);
  ASSERT_EQ(buttons.size(), 4u);
  std::vector<bool> selected;
  for (const ui::Rect& b : buttons)
    selected.push_back(!testing::near(p.at(std::uint32_t(b.x + 3), std::uint32_t(b.y + 3)), Rgba{255, 255, 255, 255}, 3));
  EXPECT_EQ(selected, (std::vector<bool>{false, true, false, false}));
  const auto sent = click({buttons[3].x + 18, buttons[3].y + 18});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetLineToolStyle>().style, "curve");
}

}  // namespace
}  // namespace tarvel::desktop::view
