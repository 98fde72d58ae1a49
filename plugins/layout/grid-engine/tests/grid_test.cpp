// The grid engine on the containers the layout plugin hands it.
#include <gtest/gtest.h>

#include "tarvel/grid_engine/grid.hpp"

namespace {

using namespace tarvel::grid_engine;

// Leaves the rest at the defaults: no padding or gaps, start alignment, rounding on.
GridStyle style(float w, float h, std::uint32_t columns, std::uint32_t rows = 0) {
  GridStyle s;
  s.width = w;
  s.height = h;
  s.columns = columns;
  s.rows = rows;
  return s;
}

GridItem px(float w, float h) { return {Dimension::length(w), Dimension::length(h)}; }

// Five items in three columns need a second row, though no explicit rows are set. The second
// column starts at 10 padding + 100 track + 10 gap = 120.
TEST(GridEngine, PlacesRowMajorInEqualTracks) {
  GridStyle s = style(340, 230, 3);
  s.padding_left = s.padding_right = s.padding_top = s.padding_bottom = 10;
  s.column_gap = 10;
  s.row_gap = 10;
  const std::vector<GridItem> items(5, px(20, 20));
  const auto boxes = layout_grid(s, items);
  ASSERT_EQ(boxes.size(), 5u);
  // Content 320 x 210: columns of 100, two implicit rows of 100.
  const float want[5][2] = {{10, 10}, {120, 10}, {230, 10}, {10, 120}, {120, 120}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(boxes[i].x, want[i][0]) << i;
    EXPECT_EQ(boxes[i].y, want[i][1]) << i;
    EXPECT_EQ(boxes[i].width, 20);
  }
}

TEST(GridEngine, AWideItemWidensItsTrack) {
  // An equal share would be 100, so the first track keeps its 200 and the other two split the
  // remaining 100 into 50 each.
  const std::vector<GridItem> items{px(200, 10), px(10, 10), px(10, 10)};
  const auto boxes = layout_grid(style(300, 100, 3), items);
  EXPECT_EQ(boxes[1].x, 200);
  EXPECT_EQ(boxes[2].x, 250);
}

TEST(GridEngine, AlignsItemsAndResolvesPercentages) {
  // The one explicit row takes the full height of 100, so the item of height 20 sits at 40 when
  // centred and at 80 at the end. The percentages refer to a cell of 100 by 100.
  GridStyle s = style(200, 100, 2, 1);
  s.align_items = ItemAlign::Center;
  const std::vector<GridItem> items{px(10, 20), {Dimension::percent(0.5f), Dimension::percent(1.0f)}};
  const auto boxes = layout_grid(s, items);
  EXPECT_EQ(boxes[0].y, 40);
  EXPECT_EQ(boxes[1].width, 50);
  EXPECT_EQ(boxes[1].height, 100);
  s.align_items = ItemAlign::End;
  EXPECT_EQ(layout_grid(s, items)[0].y, 80);
}

TEST(GridEngine, OverflowingTracksFollowTheContentAlignment) {
  GridStyle s = style(100, 100, 2);
  // Two tracks of 80 in a width of 100 leave -60 free: End shifts by all of it, Center by half,
  // and SpaceBetween falls back to the start.
  const std::vector<GridItem> items{px(80, 10), px(80, 10)};
  s.justify_content = ContentAlign::End;
  EXPECT_EQ(layout_grid(s, items)[0].x, -60);
  s.justify_content = ContentAlign::SpaceBetween;
  EXPECT_EQ(layout_grid(s, items)[0].x, 0);
  s.justify_content = ContentAlign::Center;
  EXPECT_EQ(layout_grid(s, items)[0].x, -30);
}

TEST(GridEngine, RoundsToWholeUnits) {
  // The tracks are 33.33 wide, so the third starts at 66.67 and rounds to 67.
  const std::vector<GridItem> items(3, px(10.4f, 10.6f));
  const auto boxes = layout_grid(style(100, 50, 3), items);
  EXPECT_EQ(boxes[1].x, 33);
  EXPECT_EQ(boxes[2].x, 67);
  EXPECT_EQ(boxes[1].width, 11);  // 33.33 + 10.4 rounds to 44
  EXPECT_EQ(boxes[0].height, 11);
}

}  // namespace
