/*
 * Checks the edits that work on a list of text blocks through byte offsets in its flattened text:
 * replacing a range, styling a range, finding the blocks under a selection and switching list
 * kinds. Markers and the line feeds between blocks and items count in these offsets, so a bullet
 * marker takes four bytes, three for the bullet in UTF-8 and one for the space. An item's indent
 * takes none. Expected results are whole block lists, so a lost indent, a list split in two or an
 * unmerged span fails a test just as wrong text does.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/range_edits.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using Blocks = std::vector<TextBlock>;

// Offset of `needle` in the flattened text of `blocks`.
std::uint64_t at(const Blocks& blocks, std::string_view needle) {
  // The first match counts, so a needle must not occur earlier in the text, for example inside a
  // marker. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  const auto text = blocks_to_plain_text(blocks);
  const auto pos = text.find(needle);
  EXPECT_NE(pos, std::string::npos) << needle;
  return pos;
}

// One edit and its outcome. With an anchor, `offset` counts on from the place where the anchor
// starts: anchor "b" with offset 1 edits right after the b. Both `offset` and `removed` are in
// bytes.
struct ReplaceCase {
  const char* name;
  Blocks before;
  std::string anchor;  // the edit starts where this text starts (empty: at offset `offset`)
  std::uint64_t offset;
  std::uint64_t removed;
  std::string inserted;
  Blocks after;
  std::string caret_before;  // the caret lands just before this text (empty: at the end)
  // gtest finds this by argument-dependent lookup and prints the case by its name; without it a
  // failure would show the raw bytes of the struct.
  friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
};

class ReplaceText : public ::testing::TestWithParam<ReplaceCase> {};

// The anchor is looked up in the text before the edit, the caret text in the text after it. In
// "pasted_lines_in_an_item_become_items" the result reads "1. ax\n2. y\n3. z", so "\n3." puts the
// expected caret at 10, just after the pasted y.
TEST_P(ReplaceText, ChangesOnlyWhatTheEditTouches) {
  const auto& c = GetParam();
  const std::uint64_t offset = c.anchor.empty() ? c.offset : at(c.before, c.anchor) + c.offset;
  const auto result = replace_text_keep_styles(c.before, offset, c.removed, c.inserted);
  EXPECT_EQ(result.blocks, c.after) << blocks_to_plain_text(result.blocks);
  const auto text = blocks_to_plain_text(result.blocks);
  const std::uint64_t caret = c.caret_before.empty() ? text.size() : text.find(c.caret_before);
  EXPECT_EQ(result.caret, caret);
}

// Removed counts include markers. Deleting 7 bytes from the b of "• ab\n• cd" takes the b, the
// line feed, the four-byte marker and the c, which leaves "ad" in the first item. Removing 5 from
// a line feed takes it and the marker after it. The last lambda makes each name part of a test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Structure, ReplaceText,
    ::testing::Values(
        ReplaceCase{"typing_in_a_nested_item_keeps_every_indent",
                    {bullets({item("a"), item("b", 1), item("c", 2)})}, "b", 1, 0, "x",
                    {bullets({item("a"), item("bx", 1), item("c", 2)})}, "\n\u2022 c"},
        ReplaceCase{"a_typed_number_marker_stays_paragraph_text",
                    {para("")}, "", 0, 0, "1. x", {para("1. x")}, ""},
        ReplaceCase{"two_numbered_lists_stay_two",
                    {numbers({item("a")}), numbers({item("b")})}, "b", 1, 0, "c",
                    {numbers({item("a")}), numbers({item("bc")})}, ""},
        ReplaceCase{"a_paragraph_keeps_its_line_feeds_when_typed_into",
                    {para("one\ntwo")}, "two", 3, 0, "!", {para("one\ntwo!")}, ""},
        ReplaceCase{"a_line_feed_typed_in_a_paragraph_starts_a_paragraph",
                    {para("ab")}, "b", 0, 0, "\n", {para("a"), para("b")}, "b"},
        ReplaceCase{"a_line_feed_in_an_item_starts_an_item_with_its_indent",
                    {bullets({item("ab", 2)})}, "b", 0, 0, "\n", {bullets({item("a", 2), item("b", 2)})}, "b"},
        ReplaceCase{"pasted_lines_in_an_item_become_items",
                    {numbers({item("a"), item("z")})}, "a", 1, 0, "x\ny",
                    {numbers({item("ax"), item("y"), item("z")})}, "\n3."},
        ReplaceCase{"deleting_across_items_joins_them_into_the_first",
                    {bullets({item("ab"), item("cd", 1)}), para("e")}, "b", 0, 7, "",
                    {bullets({item("ad")}), para("e")}, "d"},
        ReplaceCase{"deleting_from_a_paragraph_into_a_list_keeps_the_list_rest",
                    {para("ab"), bullets({item("cd"), item("ef", 3)})}, "b", 0, 7, "",
                    {para("ad"), bullets({item("ef", 3)})}, "d"},
        ReplaceCase{"removing_the_first_marker_makes_a_paragraph",
                    {bullets({item("a"), item("b")})}, "", 0, 4, "", {para("a"), bullets({item("b")})}, "a"},
        ReplaceCase{"backspace_after_a_marker_joins_the_line_before",
                    {para("x"), bullets({item("a", 1)})}, "\n", 0, 5, "", {para("xa")}, "a"},
        ReplaceCase{"an_emptied_item_keeps_one_empty_span",
                    {bullets({item("a"), item("b")})}, "a", 0, 1, "",
                    {bullets({ListItem{{plain("")}, 0}, item("b")})}, "\n"},
        ReplaceCase{"typing_into_no_blocks_makes_a_paragraph",
                    {}, "", 0, 0, "hi", {para("hi")}, ""},
        ReplaceCase{"offsets_past_the_end_append",
                    {para("ab")}, "", 99, 5, "c", {para("abc")}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is "abcd" with the bold run over [0, 2), so offset 2 lies on the border between the
// runs and shows which neighbour gives its style.
TEST(ReplaceTextStyles, InsertedTextTakesTheRunEndingAtTheOffset) {
  const Blocks blocks{para({styled("ab", bold()), plain("cd")})};
  // At 0 nothing ends before the offset: the default style.
  EXPECT_EQ(replace_text_keep_styles(blocks, 0, 0, "x").blocks,
            (Blocks{para({plain("x"), styled("ab", bold()), plain("cd")})}));
  // At the end of the bold run the bold run grows.
  EXPECT_EQ(replace_text_keep_styles(blocks, 2, 0, "x").blocks,
            (Blocks{para({styled("abx", bold()), plain("cd")})}));
  // Replacing across both runs: the bold run holds the start.
  EXPECT_EQ(replace_text_keep_styles(blocks, 1, 2, "x").blocks,
            (Blocks{para({styled("ax", bold()), plain("d")})}));
  // A typing style wins over the run.
  TextStyle italic;
  italic.italic = true;
  // The typing style replaces the run's style instead of adding to it: the x is italic but not
  // bold, and so becomes a span of its own.
  EXPECT_EQ(replace_text_keep_styles(blocks, 2, 0, "x", italic).blocks,
            (Blocks{para({styled("ab", bold()), styled("x", italic), plain("cd")})}));
}

TEST(ApplyStyleToRange, StylesOnlyTheRangeAndKeepsIndents) {
  Blocks blocks{bullets({item("ab", 1), item("cd", 2)}), para("ef")};
  const auto text = blocks_to_plain_text(blocks);
  // The text is "• ab\n• cd\nef", so the range is [5, 12). It runs over the line feed and the
  // second marker, which belong to no span, and its end is exclusive: the d at 12 stays plain.
  apply_style_to_range(blocks, text.find('b'), text.find('d'), [](TextStyle& s) { s.bold = true; });
  const Blocks expected{bullets({ListItem{{plain("a"), styled("b", bold())}, 1},
                                 ListItem{{styled("c", bold()), plain("d")}, 2}}),
                        para("ef")};
  EXPECT_EQ(blocks, expected);
  // An empty range must leave the spans as they are, without splitting one or adding an empty one.
  apply_style_to_range(blocks, 5, 5, [](TextStyle& s) { s.italic = true; });
  EXPECT_EQ(blocks, expected);
  // Styling the rest back merges the spans again.
  apply_style_to_range(blocks, 0, text.size(), [](TextStyle& s) { s.bold = false; });
  EXPECT_EQ(blocks, (Blocks{bullets({item("ab", 1), item("cd", 2)}), para("ef")}));
}

TEST(BlockRangeOfSelection, CountsMarkersAndSeparators) {
  const Blocks blocks{para("ab"), bullets({item("c"), item("d")}), para("e")};
  // "ab\n• c\n• d\ne": the list spans [3, 14), "e" [15, 16).
  struct Case {
    std::uint64_t start, end;
    std::pair<std::size_t, std::size_t> range;
  };
  // Each pair holds the first and last block index, both inclusive. The selection [1, 4) begins in
  // the paragraph and ends in the list's first marker, so it gives {0, 1}. Byte 2 is the line feed
  // after "ab" and counts to the block before it. A selection past the text falls back to {0, 0}.
  const Case cases[] = {{0, 1, {0, 0}}, {1, 4, {0, 1}}, {3, 4, {1, 1}}, {13, 16, {1, 2}}, {15, 16, {2, 2}},
                        {2, 3, {0, 0}}, {50, 60, {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(block_range_of_selection(blocks, c.start, c.end), c.range) << c.start;
}

TEST(SetListKind, WrapsUnwrapsAndConverts) {
  Blocks two{para("a"), para("b")};
  set_list_kind(two, 0, 1, true);
  EXPECT_EQ(two, (Blocks{bullets({item("a"), item("b")})}));
  // The two paragraphs are now a single list block, hence the range 0 to 0. Asking for the kind a
  // list already has turns its items back into paragraphs.
  set_list_kind(two, 0, 0, true);
  EXPECT_EQ(two, (Blocks{para("a"), para("b")}));

  Blocks converted{bullets({item("a", 2), item("b")})};
  // The other kind converts the list in place, and the items keep their indents.
  set_list_kind(converted, 0, 0, false);
  EXPECT_EQ(converted, (Blocks{numbers({item("a", 2), item("b")})}));

  // Blocks outside the range split the collected items.
  Blocks mixed{para("a"), para("b"), para("c")};
  // The last index is inclusive and may lie past the end: 7 is cut down to the third block.
  set_list_kind(mixed, 1, 7, false);
  EXPECT_EQ(mixed, (Blocks{para("a"), numbers({item("b"), item("c")})}));
  Blocks unchanged = mixed;
  // A range whose end comes before its start, or which starts past the last block, changes
  // nothing.
  set_list_kind(unchanged, 2, 1, true);
  set_list_kind(unchanged, 5, 6, true);
  EXPECT_EQ(unchanged, mixed);
}

}  // namespace
