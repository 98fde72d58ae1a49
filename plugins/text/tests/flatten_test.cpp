/*
 * Checks the conversions between blocks and one flat UTF-8 string. Flattening writes list markers
 * into the text and gives runs whose byte ranges cover the content alone. The way back splits the
 * text into lines, recognises markers and rebuilds spans from the runs, whereas plain text takes a
 * simpler route that ignores markers. Offsets are bytes throughout, with the end excluded.
 */
#include <gtest/gtest.h>

#include "tarvel/plugins/text/flatten.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

TEST(Flatten, ListsShowTheirMarkersAndRunsSkipThem) {
  const std::vector<TextBlock> blocks{bullets({item("a"), item("b")}), para("c")};
  const auto text = blocks_to_plain_text(blocks);
  EXPECT_EQ(text, "\u2022 a\n\u2022 b\nc");
  EXPECT_EQ(text.size(), 13u);
  // The bullet takes three bytes and its space one, so "a" is at 4. Its line ends at 5, the next
  // marker starts at 6 and "b" is at 10; "c" follows the line feed at 11.
  const std::vector<TextRun> expected{{4, 5, {}}, {10, 11, {}}, {12, 13, {}}};
  EXPECT_EQ(blocks_to_runs(blocks), expected);
}

TEST(Flatten, AnItemEndingInALineFeedNeedsNoSeparator) {
  const std::vector<TextBlock> blocks{bullets({item("a\n"), item("b")})};
  EXPECT_EQ(blocks_to_plain_text(blocks), "\u2022 a\n\u2022 b");
  // All-empty spans do not count as ending with one.
  const std::vector<TextBlock> empty{bullets({ListItem{{plain("x\n"), plain("")}, 0}, ListItem{{plain("")}, 0}, item("c")})};
  EXPECT_EQ(blocks_to_plain_text(empty), "\u2022 x\n\u2022 \n\u2022 c");
}

TEST(Flatten, NumberMarkersGrowWithTheirPosition) {
  std::vector<ListItem> items;
  for (int i = 0; i < 10; ++i) items.push_back(item("x"));
  const FlatText flat = flatten_blocks(std::vector<TextBlock>{numbers(items)});
  ASSERT_EQ(flat.units.size(), 10u);
  // A unit starts at its marker: "1. " to "9. " take three bytes, and the tenth takes four.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(flat.units[i].content_start - flat.units[i].start, 3u) << i;
  EXPECT_EQ(flat.units[9].content_start - flat.units[9].start, 4u);
  EXPECT_EQ(flat.text.substr(flat.units[9].start, 4), "10. ");
}

TEST(Flatten, StyleAtAnOffsetPrefersTheLaterOfTouchingRuns) {
  TextStyle italic;
  italic.italic = true;
  const std::vector<TextBlock> blocks{para({styled("ab", bold()), styled("cd", italic)})};
  struct Case {
    std::uint64_t offset;
    TextStyle expected;
  };
  // Offset 2 touches both runs and takes the later one. Offset 4, the end of the text, still
  // belongs to the last run, while 99 lies beyond it and falls back to the first run's style.
  const Case cases[] = {{0, bold()}, {1, bold()}, {2, italic}, {3, italic}, {4, italic}, {99, bold()}};
  for (const auto& c : cases) EXPECT_EQ(text_style_at(blocks, c.offset), c.expected) << c.offset;
  EXPECT_EQ(text_style_at(std::vector<TextBlock>{}, 0), TextStyle{});
}

TEST(Flatten, ListMarkerOfALine) {
  struct Case {
    const char* line;
    ListMarker marker;
  };
  // A marker needs digits, a dot and a space from the very start of the line. The number is its
  // length in bytes, space included: 4 for "12. ".
  const Case cases[] = {
      {"\u2022 x", {ListMarkerKind::bullet, 4}},     {"1. x", {ListMarkerKind::numbered, 3}},
      {"12. x", {ListMarkerKind::numbered, 4}},      {"1234. x", {ListMarkerKind::numbered, 6}},
      {". x", {}},                                   {"1.x", {}},
      {"a1. x", {}},                                 {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(list_marker_of_line(c.line), c.marker) << c.line;
}

TEST(Flatten, SpansForARangeFillGapsAndMergeEqualNeighbours) {
  const std::string text = "abcdef";
  // Bytes 0, 3 and 5 have no run and get the default style. Byte 4 has a run with that same style,
  // so 3 to 6 merge into "def".
  const std::vector<TextRun> runs{{1, 2, bold()}, {2, 3, bold()}, {4, 5, {}}};
  const std::vector<TextSpan> expected{plain("a"), styled("bc", bold()), plain("def")};
  EXPECT_EQ(spans_for_range(text, 0, 6, runs), expected);
  EXPECT_TRUE(spans_for_range(text, 3, 3, runs).empty());
  EXPECT_EQ(spans_for_range(text, 2, 3, runs), std::vector<TextSpan>{styled("c", bold())});
}

TEST(Flatten, BlocksFromRunsReadsMarkedLinesAsItems) {
  const std::string text = "\u2022 a\n\u2022 b\nc\n12. x\n1234. y\n";
  const auto blocks = blocks_from_runs(text, {});
  // The typed numbers 12 and 1234 are not kept: neighbouring numbered lines form one list. The
  // final line feed opens an empty last paragraph.
  const std::vector<TextBlock> expected{bullets({item("a"), item("b")}), para("c"),
                                        numbers({item("x"), item("y")}), Paragraph{}};
  EXPECT_EQ(blocks, expected);
  // Empty text gives one empty paragraph here, but no blocks at all from blocks_from_plain_text.
  EXPECT_EQ(blocks_from_runs("", {}), std::vector<TextBlock>{Paragraph{}});
}

TEST(Flatten, BlocksFromPlainTextMakesOneParagraphPerLine) {
  // Markers stay text: plain text never becomes a list.
  const std::vector<TextBlock> expected{para("\u2022 a"), Paragraph{}, para("c")};
  EXPECT_EQ(blocks_from_plain_text("\u2022 a\n\nc"), expected);
  // A trailing line feed counts as the start of another, empty line.
  EXPECT_EQ(blocks_from_plain_text("a\n"), (std::vector<TextBlock>{para("a"), Paragraph{}}));
  EXPECT_TRUE(blocks_from_plain_text("").empty());
}

}  // namespace
