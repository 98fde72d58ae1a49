/*
 * Sends named commands with JSON values through apply_text_command and checks what they leave in a
 * TextBoxContent. The target depends on the box: one that is not being edited is changed as a
 * whole, one with a range only there, and a collapsed caret takes character styles into the
 * pending style. Anchor and caret are byte offsets into the flattened text, where line breaks and
 * list markers count too. Several tests send a chain of commands to one box, so later checks rest
 * on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/commands.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;
using Blocks = std::vector<TextBlock>;

// A new box starts with needs_layout set; it is cleared here so that a test can see a command set
// it again.
TextBoxContent box(Blocks blocks) {
  TextBoxContent c = text_box_content_new(200);
  c.blocks = std::move(blocks);
  c.needs_layout = false;
  return c;
}

// Equal anchor and caret make a collapsed caret, different ones a range. The offsets are not
// checked against the blocks here, so the caller has to keep them on character boundaries.
TextBoxContent editing(Blocks blocks, std::uint64_t anchor, std::uint64_t caret) {
  TextBoxContent c = box(std::move(blocks));
  c.is_editing = true;
  c.anchor = {anchor, true};
  c.caret = {caret, true};
  return c;
}

// Without a value the command gets a null pointer, which is not the same as passing the text
// "null". The parsed value lives just for the call.
bool run(TextBoxContent& c, std::string_view name, const char* value = nullptr) {
  if (!value) return apply_text_command(c, name, nullptr);
  const json v = json::parse(value);
  return apply_text_command(c, name, &v);
}

TEST(TextCommands, BoldTogglesByTarget) {
  // Not editing: all bold becomes none; one plain span makes all bold.
  TextBoxContent all = box({para({styled("a", bold()), styled("b", [] { auto s = bold(); s.italic = true; return s; }())})});
  EXPECT_TRUE(run(all, "bold"));
  EXPECT_TRUE(all.needs_layout);
  EXPECT_EQ(blocks_to_runs(all.blocks)[0].style.bold, false);
  TextBoxContent mixed = box({para({styled("a", bold()), plain("b")})});
  run(mixed, "bold");
  for (const auto& r : blocks_to_runs(mixed.blocks)) EXPECT_TRUE(r.style.bold);

  // A range over part of a bold and part of a plain run: the range turns bold, the rest stays.
  TextBoxContent range = editing({para({styled("ab", bold()), plain("cd")})}, 1, 3);
  // Bytes 1 to 3 cover "b", which is bold, and "c", which is not, so the toggle turns bold on. The
  // result then joins "a", as both have the same style: one span "abc" is expected, not three.
  run(range, "bold");
  EXPECT_EQ(range.blocks, (Blocks{para({styled("abc", bold()), plain("d")})}));

  // A collapsed caret changes only the typing style.
  TextBoxContent caret = editing({para("ab")}, 1, 1);
  const Blocks before = caret.blocks;
  EXPECT_TRUE(run(caret, "italic"));
  EXPECT_EQ(caret.blocks, before);
  // The pending style is an optional and is dereferenced below, so the test must stop if it is
  // empty.
  ASSERT_TRUE(caret.pending_style);
  EXPECT_TRUE(caret.pending_style->italic);
  // The text is still plain, so this second toggle can only turn italic off by reading the pending
  // style.
  run(caret, "italic");
  EXPECT_FALSE(caret.pending_style->italic);
}

TEST(TextCommands, SizesColoursAndBoxSettings) {
  TextStyle sized;
  sized.font_size = 30;
  TextBoxContent c = editing({para({styled("ab", sized)})}, 1, 1);
  // Both auto-fit fields are filled in so that the size command can be seen to clear them: a size
  // chosen by hand ends the fitting.
  c.auto_fit = AutoFitMode::ShrinkToFit;
  c.auto_fit_wrap_width = 50;
  EXPECT_TRUE(run(c, "fontSize", R"({"size": 24})"));
  EXPECT_EQ(c.base_font_size, 24);
  EXPECT_EQ(c.authored_base_font_size, 24);
  EXPECT_EQ(c.auto_fit, AutoFitMode::None);
  EXPECT_FALSE(c.auto_fit_wrap_width);
  EXPECT_EQ(blocks_to_runs(c.blocks)[0].style.font_size, 30);
  // Without a scope the span kept its own 30; the "base" scope also strips sizes from the spans,
  // so that they follow the box.
  EXPECT_TRUE(run(c, "fontSize", R"({"size": 18, "scope": "base"})"));
  EXPECT_FALSE(blocks_to_runs(c.blocks)[0].style.font_size);
  EXPECT_FALSE(run(c, "fontSize", R"({"size": "big"})"));

  struct Case {
    const char* name;
    const char* value;
    bool changed;
    float line_height;
  };
  // The rows run in order on one box: 5 is clamped to 3.0, 0.5 to 0.8, and the refused "x" must
  // leave the 0.8 of the row before.
  const Case heights[] = {{"lineHeight", R"({"value": 5})", true, 3.0f},
                          {"lineHeight", R"({"value": 0.5})", true, 0.8f},
                          {"lineHeight", R"({"value": "x"})", false, 0.8f}};
  for (const auto& h : heights) {
    EXPECT_EQ(run(c, h.name, h.value), h.changed) << h.value;
    EXPECT_EQ(c.line_height, h.line_height);
  }

  TextBoxContent whole = box({para("ab")});
  // This command wants four channels, so three are refused, as is a value without the "color" key.
  // A null colour is accepted and means reset: the box returns to the default and the spans lose
  // theirs.
  EXPECT_FALSE(run(whole, "textColor", R"({"color": [1, 0, 0]})"));
  EXPECT_FALSE(run(whole, "textColor", R"({"other": 1})"));
  EXPECT_TRUE(run(whole, "textColor", R"({"color": [1, 0, 0, 1]})"));
  EXPECT_EQ(blocks_to_runs(whole.blocks)[0].style.color, (Colour{1, 0, 0, 1}));
  EXPECT_EQ(whole.color, (Colour{1, 0, 0, 1}));
  EXPECT_TRUE(run(whole, "textColor", R"({"color": null})"));
  EXPECT_EQ(whole.color, kDefaultTextColour);
  EXPECT_FALSE(blocks_to_runs(whole.blocks)[0].style.color);
  EXPECT_TRUE(run(whole, "bgColor", R"({"color": [0, 1, 0, "x"]})"));
  EXPECT_EQ(blocks_to_runs(whole.blocks)[0].style.bg_color, (Colour{0, 1, 0, 1}));
  EXPECT_TRUE(run(whole, "fillColor", R"({"color": [0, 0, 1, 0.5]})"));
  EXPECT_EQ(whole.fill_color, (Colour{0, 0, 1, 0.5f}));
  // No value at all is a valid request here and removes the fill.
  EXPECT_TRUE(run(whole, "fillColor"));
  EXPECT_FALSE(whole.fill_color);

  EXPECT_TRUE(run(whole, "alignment", R"({"value": "right"})"));
  EXPECT_EQ(whole.alignment, TextAlign::Right);
  EXPECT_TRUE(run(whole, "verticalAlign", R"({"value": "middle"})"));
  EXPECT_EQ(whole.vertical_align, VerticalAlign::Center);
  EXPECT_TRUE(run(whole, "textRotation", R"({"value": 90})"));
  // The command takes degrees and the box stores radians: 90 becomes about 1.5708. Sending the
  // same angle again changes nothing and returns false.
  EXPECT_NEAR(whole.text_rotation, 1.5708f, 1e-4f);
  EXPECT_FALSE(run(whole, "textRotation", R"({"value": 90})"));
  EXPECT_TRUE(run(whole, "font", R"({"fontId": "inter"})"));
  EXPECT_EQ(whole.font_id, "inter");
  EXPECT_FALSE(run(whole, "font", R"({"fontId": 3})"));
  EXPECT_FALSE(run(whole, "noSuchCommand"));
}

TEST(TextCommands, ListsToggleOverBlocks) {
  TextBoxContent c = box({para("a"), para("b")});
  // Neighbouring paragraphs end up as items of one list, not as a list each. The second toggle
  // finds every block already in that kind of list and turns them back.
  run(c, "bulletList");
  EXPECT_EQ(c.blocks, (Blocks{bullets({item("a"), item("b")})}));
  run(c, "bulletList");
  EXPECT_EQ(c.blocks, (Blocks{para("a"), para("b")}));

  TextBoxContent converted = box({bullets({item("a", 1), item("b", 2)})});
  run(converted, "numberedList");
  EXPECT_EQ(converted.blocks, (Blocks{numbers({item("a", 1), item("b", 2)})}));

  // A range touching the second and third blocks; the text grows, so the selection collapses.
  TextBoxContent range = editing({para("a"), para("b"), para("c")}, 2, 5);
  // The flat text "a\nb\nc" has "b" at 2 and ends at 5. With markers it becomes "a\n1. b\n2. c",
  // where the unchanged offset 5 falls right after the first marker.
  run(range, "numberedList");
  EXPECT_EQ(range.blocks, (Blocks{para("a"), numbers({item("b"), item("c")})}));
  EXPECT_EQ(range.anchor, range.caret);
  EXPECT_EQ(range.caret.offset, 5u);
}

TEST(TextCommands, EmbeddedEditorLifecycle) {
  TextBoxContent c = editing({para("hello world")}, 11, 11);
  EXPECT_TRUE(run(c, "startJsEditing"));
  EXPECT_TRUE(c.js_editing);
  c.needs_layout = false;
  EXPECT_TRUE(run(c, "startJsEditing"));
  EXPECT_FALSE(c.needs_layout);  // the second changes nothing

  EXPECT_TRUE(run(c, "updateJsRichContent",
                  R"({"blocks": [{"type": "paragraph", "spans": [{"text": "h\u00e9", "style": {"bold": true}}]}],)"
                  R"( "modelLineHeight": 9})"));
  EXPECT_EQ(c.caret, (TextPosition{3, true}));  // shortened text: its end, on a boundary
  EXPECT_EQ(c.line_height, 3.0f);
  EXPECT_EQ(c.blocks, (Blocks{para({styled("h\xC3\xA9", bold())})}));

  EXPECT_FALSE(run(c, "setRichContent", R"({"disableAutoFit": true, "blocks": 3})"));
  // An empty list of blocks still leaves one paragraph with an empty span. Both editing flags are
  // off afterwards, and committed_by_editor stays set until finishJsEditing clears it.
  EXPECT_TRUE(run(c, "setRichContent", R"({"blocks": []})"));
  EXPECT_EQ(c.blocks, (Blocks{Paragraph{{TextSpan{}}}}));
  EXPECT_FALSE(c.is_editing || c.js_editing);
  EXPECT_TRUE(c.committed_by_editor);

  TextBoxContent lists = editing({}, 0, 0);
  // A list without items gets one empty item. The font size stands directly on the span here,
  // while the update above used a nested "style" object; both forms are read.
  run(lists, "setRichContent",
      R"({"fontSize": 30, "blocks": [{"type": "bulletList"}, {"type": "numberedList", "items": [{"spans": [{"text": "n", "fontSize": 9}]}]}]})");
  TextStyle nine;
  nine.font_size = 9;
  EXPECT_EQ(lists.blocks, (Blocks{bullets({ListItem{{TextSpan{}}, 0}}), numbers({ListItem{{styled("n", nine)}, 0}})}));
  EXPECT_EQ(lists.base_font_size, 30);

  EXPECT_TRUE(run(c, "finishJsEditing"));
  EXPECT_FALSE(c.committed_by_editor);
}

TEST(TextCommands, EditorSpanReaders) {
  // Input that is not an array gives one empty span rather than none, unlike the stricter colour
  // reader below, which returns no value.
  EXPECT_EQ(editor_spans_from_json(json(5)), std::vector<TextSpan>{TextSpan{}});
  EXPECT_EQ(rgba_from_json_array(json::parse("[1, 0.5, 0]")), (Colour{1, 0.5f, 0, 1}));
  EXPECT_FALSE(rgba_from_json_array(json::parse("[1, 0.5]")));
  EXPECT_FALSE(rgba_from_json_array(json::parse(R"([1, "x", 0])")));
}

}  // namespace
