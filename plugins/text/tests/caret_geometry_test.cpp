#include <gtest/gtest.h>

#include "tarvel/plugins/text/caret_geometry.hpp"

namespace {

using namespace tarvel::plugin_text;

// A line of one-byte graphemes, each 10 wide, starting at x = 8.
LayoutLine line_of(std::uint64_t start, std::uint64_t end, float baseline, std::uint64_t marker_end = 0) {
  LayoutLine line;
  line.start = start;
  line.end = end;
  line.baseline = baseline;
  line.ascent = 12;
  line.descent = 4;
  line.x = 8;
  line.has_marker = marker_end > start;
  line.marker_end = line.has_marker ? marker_end : start;
  for (std::uint64_t b = start; b < end; ++b) {
    line.stops.push_back(CaretStop{{}, b, 8 + 10.0f * static_cast<float>(b - start), baseline, 10});
  }
  return line;
}

TEST(CaretGeometry, WithoutLines) {
  EXPECT_EQ(caret_rect({3, true}, {}, 2), (CaretBox{0, 0, 2, 20}));
  EXPECT_EQ(caret_at_point({}, 5, 5), (TextPosition{0, true}));
  EXPECT_FALSE(line_of_caret({0, true}, {}));
}

TEST(CaretGeometry, DownstreamPicksTheLineThatStartsAtAWrap) {
  // "abcd efgh" wrapped after the space: [0, 5) and [5, 9).
  const std::vector<LayoutLine> lines{line_of(0, 5, 20), line_of(5, 9, 40)};
  struct Case {
    TextPosition position;
    std::size_t line;
    float x;
  };
  const Case cases[] = {
      {{5, true}, 1, 8},    {{5, false}, 0, 58},  // the same offset on either line
      {{2, true}, 0, 28},   {{9, true}, 1, 48},   {{50, true}, 1, 48},
  };
  for (const auto& c : cases) {
    const auto found = line_of_caret(c.position, lines);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, c.line) << c.position.offset;
    EXPECT_EQ(caret_rect(c.position, lines, 2), (CaretBox{c.x, lines[c.line].baseline - 12, 2, 16}));
  }
}

TEST(CaretGeometry, PointsToPositionsSkippingMarkers) {
  // "• ab" as bytes [0, 6): marker [0, 4) (one stop for "•", one for " "), then a, b.
  LayoutLine marked = line_of(0, 6, 20, 4);
  marked.stops.erase(marked.stops.begin() + 1, marked.stops.begin() + 3);  // "•" is one grapheme of 3 bytes
  for (std::size_t i = 0; i < marked.stops.size(); ++i) marked.stops[i].x = 8 + 10.0f * static_cast<float>(i);
  const std::vector<LayoutLine> lines{marked, line_of(7, 10, 40)};
  struct Case {
    float x, y;
    TextPosition expected;
  };
  const Case cases[] = {
      {0, 0, {4, true}},     // left of the text on a marker line: after the marker
      {30, 10, {4, true}},   // on "a"'s left half
      {36, 10, {5, true}},   // right of a's middle
      {200, 10, {6, false}},  // past the end
      {19, 100, {8, true}},  // below every line: the last line
  };
  for (const auto& c : cases) EXPECT_EQ(caret_at_point(lines, c.x, c.y), c.expected) << c.x << "," << c.y;
  EXPECT_EQ(caret_x_in_line(1, marked), 28);  // inside the marker: the first text grapheme
  LayoutLine empty;
  empty.start = empty.end = 3;
  empty.x = 12;
  EXPECT_EQ(caret_in_line_at_x(empty, 99), (TextPosition{3, true}));
  EXPECT_EQ(caret_x_in_line(3, empty), 12);
}

TEST(CaretGeometry, VerticalMovesAndSelectionRects) {
  const std::vector<LayoutLine> lines{line_of(0, 5, 20), line_of(5, 9, 40), line_of(10, 12, 60)};
  const TextPosition anchor{1, true};
  EXPECT_EQ(caret_down(anchor, {2, true}, lines, 12, false), (Selection{{7, true}, {7, true}}));
  EXPECT_EQ(caret_down(anchor, {11, true}, lines, 12, true), (Selection{anchor, {12, false}}));
  EXPECT_EQ(caret_up(anchor, {7, true}, lines, true), (Selection{anchor, {2, true}}));
  EXPECT_EQ(caret_up(anchor, {3, true}, lines, false), (Selection{{0, true}, {0, true}}));

  EXPECT_TRUE(selection_rects(4, 4, lines).empty());
  const std::vector<CaretBox> expected{{28, 8, 30, 16}, {8, 28, 20, 16}};
  EXPECT_EQ(selection_rects(7, 2, lines), expected);
}

}  // namespace
