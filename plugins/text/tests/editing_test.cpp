/*
 * Feeds key presses and the host's editing calls to a text box and checks its text, selection and
 * layout flags. A key goes through text_box_edit_key, which changes the blocks and moves anchor
 * and caret, both byte offsets into the flattened text with its markers and line breaks. Edits to
 * the text drop the layout, and steps that need line positions are stored in pending fields until
 * a layout exists. While js_editing is set the box leaves keys to the embedded editor. The host's
 * calls have an order of their own: editing starts before a caret is placed, and a drag starts
 * before it is extended.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using Blocks = std::vector<TextBlock>;

// The box gets a layout without lines and a cleared needs_layout, so a test can tell whether an
// edit dropped the one and set the other.
TextBoxContent editing(Blocks blocks, std::uint64_t anchor, std::uint64_t caret) {
  TextBoxContent c = text_box_content_new(200);
  c.blocks = std::move(blocks);
  c.is_editing = true;
  c.anchor = {anchor, true};
  c.caret = {caret, true};
  c.needs_layout = false;
  c.layout = TextLayout{};
  return c;
}

// The name comes first here although KeyInput holds the text first; swapping the two strings would
// still compile.
KeyInput key(std::string_view name, std::string_view text = "") { return KeyInput{text, name}; }
// Takes the key by value and returns the changed copy, so modifiers can be nested, as in
// shifted(control(key("KeyA"))).
KeyInput shifted(KeyInput k) {
  k.shift = true;
  return k;
}
KeyInput control(KeyInput k) {
  k.control = true;
  return k;
}

// One row: the box before, the keys pressed in order, and the state after the last one. The
// expected text is the flattened form, so list markers belong in it and in the offsets.
struct KeyCase {
  const char* name;
  Blocks blocks;
  std::uint64_t anchor, caret;
  std::vector<KeyInput> keys;
  bool handled;  // of the last key
  std::string text;
  std::uint64_t anchor_after, caret_after;
  // GoogleTest finds this function by argument lookup and prints the row's name instead of a dump
  // of its bytes.
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class EditKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EditKey, EdgeCases) {
  const auto& c = GetParam();
  tarvel::utils::text::Segmenter segmenter;
  TextBoxContent box = editing(c.blocks, c.anchor, c.caret);
  bool handled = false;
  // Each key overwrites the result, so only the last one's is compared.
  for (const auto& k : c.keys) handled = text_box_edit_key(box, k, 100, segmenter);
  EXPECT_EQ(handled, c.handled);
  EXPECT_EQ(blocks_to_plain_text(box.blocks), c.text);
  EXPECT_EQ(box.anchor.offset, c.anchor_after);
  EXPECT_EQ(box.caret.offset, c.caret_after);
  // Keys that are not taken, such as F5, restart the blink as well.
  EXPECT_EQ(box.caret_blink_start_ms, 100);
}

// The bullet is 3 bytes in UTF-8 and the space 1, so a bullet item's text starts 4 bytes after the
// item does.
const std::string kB = "\u2022 ";

// In the list of "a" and "b" the first line is bytes 0 to 5, the break is byte 5, and the second
// marker is 6 to 10. Backspace at 10 therefore removes break and marker together and lands at 5;
// Delete at 5 removes the same bytes. Enter in an empty item goes from 4 over a break and a new
// marker to 9. The flag is two code points of 4 bytes but one grapheme, so one Backspace goes from
// 9 to 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditKey,
    ::testing::Values(
        KeyCase{"shift_left_twice_then_right_moves_from_the_caret", {para("ab")}, 2, 2,
                {shifted(key("ArrowLeft")), shifted(key("ArrowLeft")), key("ArrowRight")}, true, "ab", 1, 1},
        KeyCase{"shift_left_twice_keeps_the_anchor", {para("ab")}, 2, 2,
                {shifted(key("ArrowLeft")), shifted(key("ArrowLeft"))}, true, "ab", 2, 0},
        KeyCase{"word_left_from_the_end", {para("abc  def")}, 8, 8, {control(key("ArrowLeft"))}, true, "abc  def", 5, 5},
        KeyCase{"word_left_twice", {para("abc  def")}, 8, 8, {control(key("ArrowLeft")), control(key("ArrowLeft"))},
                true, "abc  def", 0, 0},
        KeyCase{"word_right", {para("abc  def")}, 0, 0, {control(key("ArrowRight"))}, true, "abc  def", 5, 5},
        KeyCase{"word_right_twice", {para("abc  def")}, 0, 0, {control(key("ArrowRight")), control(key("ArrowRight"))},
                true, "abc  def", 8, 8},
        KeyCase{"home_and_end", {para("abc")}, 1, 1, {shifted(key("End"))}, true, "abc", 1, 3},
        KeyCase{"select_all_ignores_shift", {para("abc")}, 1, 1, {shifted(control(key("KeyA")))}, true, "abc", 0, 3},
        KeyCase{"typing_replaces_the_selection", {para("abcd")}, 1, 3, {key("KeyX", "x")}, true, "axd", 2, 2},
        KeyCase{"typing_with_control_is_not_taken", {para("ab")}, 1, 1, {control(key("KeyX", "x"))}, false, "ab", 1, 1},
        KeyCase{"a_control_character_is_not_typed", {para("ab")}, 1, 1, {key("Tab", "\t")}, false, "ab", 1, 1},
        KeyCase{"one_emoji_types", {para("ab")}, 1, 1, {key("", "\xF0\x9F\x98\x80")}, true, "a\xF0\x9F\x98\x80" "b", 5, 5},
        KeyCase{"backspace_at_the_start_changes_nothing", {para("ab")}, 0, 0, {key("Backspace")}, true, "ab", 0, 0},
        KeyCase{"backspace_removes_one_grapheme", {para("a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")}, 9, 9, {key("Backspace")},
                true, "a", 1, 1},
        KeyCase{"backspace_after_a_marker_joins_the_previous_line", {bullets({item("a"), item("b")})}, 10, 10,
                {key("Backspace")}, true, kB + "ab", 5, 5},
        KeyCase{"delete_at_the_end_changes_nothing", {para("ab")}, 2, 2, {key("Delete")}, true, "ab", 2, 2},
        KeyCase{"delete_before_an_item_takes_its_marker", {bullets({item("a"), item("b", 1)})}, 5, 5, {key("Delete")},
                true, kB + "ab", 5, 5},
        KeyCase{"enter_in_an_empty_bullet_item_adds_one", {bullets({item("")})}, 4, 4, {key("Enter")}, true,
                kB + "\n" + kB, 9, 9},
        KeyCase{"enter_in_a_paragraph_splits_it", {para("ab")}, 1, 1, {key("Enter")}, true, "a\nb", 2, 2},
        KeyCase{"enter_over_a_selection", {para("abcd")}, 1, 3, {key("Enter")}, true, "a\nd", 2, 2},
        KeyCase{"an_unknown_key_is_not_taken", {para("ab")}, 1, 1, {key("F5")}, false, "ab", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Markers grow with the number: "9. " has 3 bytes and "10. " has 4. A caret placed with the old
// marker's width would end up inside the new marker.
TEST(EditKeys, EnterAtItemNineLandsAfterMarkerTen) {
  tarvel::utils::text::Segmenter segmenter;
  std::vector<ListItem> items;
  for (int i = 0; i < 9; ++i) items.push_back(item("x", i == 8 ? 2 : 0));
  TextBoxContent box = editing({numbers(items)}, 0, 0);
  const FlatText flat = flatten_blocks(box.blocks);
  // The offset is taken from the flattened text, because the nine markers count towards it.
  box.anchor = box.caret = {flat.units[8].end, true};
  ASSERT_TRUE(text_box_edit_key(box, key("Enter"), 0, segmenter));
  const FlatText after = flatten_blocks(box.blocks);
  ASSERT_EQ(after.units.size(), 10u);
  EXPECT_EQ(after.units[9].content_start - after.units[9].start, 4u);
  EXPECT_EQ(box.caret.offset, after.units[9].content_start);
  // The same place counted from the old text: the end of item nine, 1 byte for the line break and
  // 4 for the marker.
  EXPECT_EQ(box.caret.offset, flat.units[8].end + 1 + 4);
  EXPECT_EQ(std::get<NumberedList>(box.blocks[0]).items[9].indent_level, 2);  // the split item's indent
}

TEST(EditKeys, TextEditsDropTheLayoutAndTypingTakesThePendingStyle) {
  tarvel::utils::text::Segmenter segmenter;
  TextBoxContent box = editing({para("ab")}, 2, 2);
  box.pending_style = bold();
  ASSERT_TRUE(text_box_edit_key(box, key("KeyC", "c"), 5, segmenter));
  EXPECT_FALSE(box.layout);
  EXPECT_TRUE(box.needs_layout);
  EXPECT_EQ(box.blocks, (Blocks{para({plain("ab"), styled("c", bold())})}));
  EXPECT_FALSE(box.pending_style);  // the typed run carries it now
  // No style is pending any more, so "d" takes the style of the text before the caret and joins
  // "c" in one bold span.
  ASSERT_TRUE(text_box_edit_key(box, key("KeyD", "d"), 6, segmenter));
  EXPECT_EQ(box.blocks, (Blocks{para({plain("ab"), styled("cd", bold())})}));

  // Backspace at 0 still drops the layout.
  TextBoxContent start = editing({para("ab")}, 0, 0);
  ASSERT_TRUE(text_box_edit_key(start, key("Backspace"), 0, segmenter));
  EXPECT_FALSE(start.layout);
  EXPECT_TRUE(start.needs_layout);
}

// Without a layout the line below is unknown. The key is still taken, but the caret stays at 1 and
// the step is kept as +1 together with whether it extends the selection.
TEST(EditKeys, VerticalMovesWaitForALayout) {
  tarvel::utils::text::Segmenter segmenter;
  TextBoxContent box = editing({para("ab")}, 1, 1);
  box.layout.reset();
  ASSERT_TRUE(text_box_edit_key(box, key("ArrowDown"), 0, segmenter));
  EXPECT_EQ(box.pending_line_move, 1);
  EXPECT_FALSE(box.pending_line_move_extends);
  EXPECT_EQ(box.caret.offset, 1u);
  EXPECT_TRUE(box.caret_needs_update);
}

// A refused Enter leaves text and layout alone but still restarts the blink at 42. With the
// embedded editor in charge the key is turned away earlier, so even the blink time stays 0, and
// the canvas cannot end the editing.
TEST(EditKeys, SingleLineBoxesRefuseEnterAndCanvasKeysNeedCanvasEditing) {
  tarvel::utils::text::Segmenter segmenter;
  TextBoxContent single = editing({para("ab")}, 1, 1);
  single.single_line = true;
  const Blocks before = single.blocks;
  EXPECT_FALSE(text_box_edit_key(single, key("Enter"), 42, segmenter));
  EXPECT_EQ(single.blocks, before);
  EXPECT_EQ(single.caret_blink_start_ms, 42);
  EXPECT_FALSE(single.needs_layout);

  TextBoxContent js = editing({para("ab")}, 1, 1);
  js.js_editing = true;
  EXPECT_FALSE(text_box_edit_key(js, key("KeyX", "x"), 42, segmenter));
  EXPECT_EQ(js.caret_blink_start_ms, 0);
  EXPECT_FALSE(text_box_stop_editing(js));
  EXPECT_TRUE(js.is_editing);
}

TEST(EditHooks, EnteringPlacingAndLeaving) {
  TextBoxContent box = text_box_content_new(100);
  box.needs_layout = false;
  text_box_start_editing(box, BoxPoint{3, 4}, 10);
  EXPECT_TRUE(box.is_editing && box.editing_began_on_press && box.needs_layout);
  EXPECT_EQ(box.pending_press_point, (BoxPoint{3, 4}));
  // The press that started editing does not place the caret.
  EXPECT_FALSE(text_box_place_caret(box, BoxPoint{5, 5}, 11));
  // Starting again without a point clears the mark left by the press, so the next placement is
  // accepted.
  text_box_start_editing(box, std::nullopt, 12);
  EXPECT_FALSE(box.editing_began_on_press);
  EXPECT_TRUE(text_box_place_caret(box, BoxPoint{5, 5}, 13));
  EXPECT_EQ(box.pending_caret_point, (BoxPoint{5, 5}));
  EXPECT_FALSE(box.pending_press_point);
  // A caret away from the start is needed to show that leaving resets it.
  box.caret = {3, true};
  EXPECT_TRUE(text_box_stop_editing(box));
  EXPECT_FALSE(box.is_editing);
  EXPECT_EQ(box.caret, TextPosition{});
}

TEST(EditHooks, TypingIntoASelectedBoxReplacesItsTextInOneChange) {
  TextBoxContent box = text_box_content_new(100);
  box.blocks = {bullets({item("old", 1)}), para("text")};
  ASSERT_TRUE(text_box_begin_typing(box, "N"));
  // One call leaves the box edited with the typed text alone, the caret after it: the host
  // records one change, which one undo step takes back.
  EXPECT_TRUE(box.is_editing);
  EXPECT_EQ(box.blocks, (Blocks{para("N")}));
  EXPECT_EQ(box.caret, (TextPosition{1, true}));
  EXPECT_EQ(box.anchor, box.caret);
  EXPECT_TRUE(box.needs_layout && box.caret_needs_update);

  // Without typed text the box keeps its content and the caret goes to the end, here 3.
  TextBoxContent plain_box = text_box_content_new(100);
  plain_box.blocks = {para("abc")};
  ASSERT_TRUE(text_box_begin_typing(plain_box, std::nullopt));
  EXPECT_EQ(plain_box.caret, (TextPosition{3, true}));
  EXPECT_EQ(blocks_to_plain_text(plain_box.blocks), "abc");
}

TEST(EditHooks, PasteCutAndSelection) {
  TextBoxContent box = editing({para("hello")}, 1, 1);
  EXPECT_FALSE(text_box_insert_text(box, "", 0));  // nothing to cut
  EXPECT_FALSE(text_box_selected_text(box));
  box.anchor = {1, true};
  box.caret = {4, true};
  EXPECT_EQ(text_box_selected_text(box), "ell");
  // Inserting an empty text over a selection is how a cut is done; with a collapsed caret the same
  // call returns false.
  EXPECT_TRUE(text_box_insert_text(box, "", 0));
  EXPECT_EQ(blocks_to_plain_text(box.blocks), "ho");
  // The cut left "ho" with the caret at 1; the 3 inserted bytes move it to 4.
  EXPECT_TRUE(text_box_insert_text(box, "a\nb", 0));
  EXPECT_EQ(blocks_to_plain_text(box.blocks), "ha\nbo");
  EXPECT_EQ(box.caret.offset, 4u);

  // The native editor's columns are UTF-16: after an emoji is column 2.
  TextBoxContent emoji = editing({para("\xF0\x9F\x98\x80x"), para("y")}, 0, 0);
  // Positions are given as line and column. The emoji is 2 UTF-16 units but 4 bytes, so {0, 2} is
  // byte 4. The first line has 5 bytes and a break, so "y" starts at 6 and {1, 1} is byte 7. The
  // snapshot below converts both back.
  EXPECT_TRUE(text_box_set_selection(emoji, {0, 2}, {1, 1}, 7));
  EXPECT_EQ(emoji.anchor, (TextPosition{4, true}));
  EXPECT_EQ(emoji.caret, (TextPosition{7, true}));
  const auto snapshot = text_box_edit_state(emoji);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->anchor, (tarvel::core::yrs_map::TextPosition{0, 2, true}));
  EXPECT_EQ(snapshot->caret, (tarvel::core::yrs_map::TextPosition{1, 1, true}));
  EXPECT_EQ(snapshot->blocks.size(), 2u);
}

// A box that is not being edited reports a selection over its whole text: the second line ends at
// column 3, 2 units for the emoji and 1 for "z". With the embedded editor active there is no
// snapshot.
TEST(EditHooks, EditSnapshotOfABoxNotEdited) {
  TextBoxContent box = text_box_content_new(100);
  box.blocks = {para("a"), para({styled("\xF0\x9F\x98\x80z", bold())})};
  box.pending_style = bold();
  const auto snapshot = text_box_edit_state(box);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->anchor, (tarvel::core::yrs_map::TextPosition{0, 0, true}));
  EXPECT_EQ(snapshot->caret, (tarvel::core::yrs_map::TextPosition{1, 3, true}));
  EXPECT_EQ(snapshot->typing_style.get(), nlohmann::json::parse(R"({"bold": true})"));
  box.js_editing = true;
  EXPECT_FALSE(text_box_edit_state(box));
}

TEST(EditHooks, CaretAtEdgeAndDrag) {
  TextBoxContent box = editing({para("ab")}, 0, 0);
  EXPECT_TRUE(text_box_caret_at_edge(box, "ArrowLeft"));
  EXPECT_FALSE(text_box_caret_at_edge(box, "ArrowRight"));
  EXPECT_TRUE(text_box_caret_at_edge(box, "ArrowUp"));  // the layout has no lines: line 0
  EXPECT_TRUE(text_box_caret_at_edge(box, "ArrowDown"));
  // Up and down need lines to decide, so without a layout neither counts as an edge.
  box.layout.reset();
  EXPECT_FALSE(text_box_caret_at_edge(box, "ArrowUp"));
  EXPECT_FALSE(text_box_caret_at_edge(box, "Enter"));

  // Extending depends on the point stored by the start call, and the end call clears both points,
  // so the three belong in this order.
  EXPECT_FALSE(text_box_select_extend(box, {1, 1}));  // no drag started
  EXPECT_TRUE(text_box_select_start(box, {1, 1}));
  EXPECT_TRUE(text_box_select_extend(box, {9, 1}));
  EXPECT_EQ(box.drag_point, (BoxPoint{9, 1}));
  EXPECT_TRUE(text_box_select_end(box));
  EXPECT_FALSE(box.drag_start_point || box.drag_point);
}

}  // namespace
