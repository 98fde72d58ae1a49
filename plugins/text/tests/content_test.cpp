/*
 * Pins down the starting values of a text box, what is carried over when one box's content
 * replaces another's, the caret's blink phases and the exact JSON written for blocks. Each test
 * builds its own boxes and blocks, so they can run in any order. The JSON tests go both ways:
 * first the written text is compared character by character, then blocks are written and read
 * back.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;

TEST(TextBoxContent, NewHasTheDefaults) {
  const TextBoxContent c = text_box_content_new(200);
  EXPECT_EQ(c.box_width, 200);
  EXPECT_TRUE(c.blocks.empty());
  EXPECT_EQ(c.font_id, "roboto");
  EXPECT_EQ(c.color, (Colour{0.1f, 0.1f, 0.1f, 1.0f}));
  EXPECT_EQ(c.padding, 8);
  EXPECT_EQ(c.line_height, 1.2f);
  EXPECT_EQ(c.base_font_size, 16);
  EXPECT_EQ(c.authored_base_font_size, 16);
  EXPECT_EQ(c.min_font_size, 8);
  EXPECT_EQ(c.max_font_size, 500);
  EXPECT_TRUE(c.needs_layout);
  EXPECT_EQ(c.anchor, (TextPosition{0, true}));
  EXPECT_EQ(c.caret, (TextPosition{0, true}));
  // Optionals and flags are joined into one condition, so a failure says that something was set
  // but not which field.
  EXPECT_FALSE(c.box_height || c.fill_color || c.layout || c.pending_style || c.caret_style || c.pending_font_id ||
               c.pending_press_point || c.pending_line_move || c.auto_fit_wrap_width);
  EXPECT_FALSE(c.is_editing || c.js_editing || c.committed_by_editor || c.caret_needs_update || c.single_line ||
               c.overflow_clip || c.centered || c.fixed_screen_size);
}

// The target comes first and the source second. The two boxes differ in blocks, width and
// needs_layout, so a field copied by mistake shows up in the last three checks.
TEST(TextBoxContent, CopyEditingStateCarriesOnlyTheLocalState) {
  TextBoxContent source = text_box_content_new(100);
  source.js_editing = true;
  source.caret = {3, false};
  source.pending_style = bold();
  source.scroll_offset = 12;
  source.blocks = {para("old")};
  TextBoxContent target = text_box_content_new(300);
  target.blocks = {para("new")};
  target.needs_layout = false;
  copy_editing_state(target, source);
  EXPECT_TRUE(target.js_editing);
  EXPECT_TRUE(target.caret_needs_update);  // set because the source was with the editor
  EXPECT_EQ(target.caret, source.caret);
  EXPECT_EQ(target.pending_style, bold());
  EXPECT_EQ(target.scroll_offset, 12);
  EXPECT_EQ(target.blocks, std::vector<TextBlock>{para("new")});
  EXPECT_EQ(target.box_width, 300);
  EXPECT_FALSE(target.needs_layout);

  TextBoxContent idle = text_box_content_new(100);
  // The flag is worked out from the source on each copy: it is set beforehand here to show that a
  // source outside the editor clears it.
  target.caret_needs_update = true;
  copy_editing_state(target, idle);
  EXPECT_FALSE(target.caret_needs_update);
}

TEST(TextBoxContent, CaretBlinksIn530MsPhases) {
  TextBoxContent c = text_box_content_new(100);
  c.caret_blink_start_ms = 1000;
  // Phases count from the start time: 529 ms is still in phase 0 and visible, 530 to 1059 is phase
  // 1 and hidden, 1060 begins phase 2 and is visible again. A negative or NaN elapsed time shows
  // the caret.
  const std::pair<double, bool> cases[] = {{1000 + 529, true}, {1000 + 530, false}, {1000 + 1059, false},
                                           {1000 + 1060, true}, {500, true},  // a start in the future
                                           {std::nan(""), true}};
  for (const auto& [now, visible] : cases) EXPECT_EQ(caret_visible(c, now), visible) << now;
}

TEST(BlockJson, SpansWriteOnlyWhatIsSetInKeyOrder) {
  // The dumped text can be compared directly because nlohmann::json keeps object keys sorted,
  // whatever order they were set in.
  EXPECT_EQ(span_to_json(plain("x")).dump(), R"({"text":"x"})");
  TextStyle s = bold();
  // 0.5 * 255 is 127.5 and is cut to 127, hence 7F. Alpha is not written at all, so the
  // half-transparent background below comes out as a plain #0000FF.
  s.color = Colour{1.0f, 0.5f, 0.0f, 1.0f};
  EXPECT_EQ(span_to_json(styled("x", s)).dump(), R"({"bold":true,"color":"#FF7F00","text":"x"})");
  TextStyle all;
  all.italic = all.underline = all.strikethrough = all.error = true;
  all.bg_color = Colour{0, 0, 1, 0.5f};
  all.font_id = "inter";
  all.font_size = 12.5f;
  EXPECT_EQ(span_to_json(styled("y", all)).dump(),
            R"({"bgColor":"#0000FF","error":true,"fontId":"inter","fontSize":12.5,"italic":true,)"
            R"("strikethrough":true,"text":"y","underline":true})");
  EXPECT_EQ(list_item_to_json(item("a")).dump(), R"({"spans":[{"text":"a"}]})");
  EXPECT_EQ(list_item_to_json(item("a", 2)).dump(), R"({"indentLevel":2,"spans":[{"text":"a"}]})");
  EXPECT_EQ(blocks_to_json_array(std::vector<TextBlock>{}).dump(), "[]");
  // The writer keeps a paragraph without spans, but the reader skips it, so such a block does not
  // survive a round trip.
  EXPECT_EQ(blocks_to_json_array(std::vector<TextBlock>{Paragraph{}}).dump(), R"([{"spans":[],"type":"paragraph"}])");
}

TEST(BlockJson, ReadsBackWhatItWritesAndSkipsTheUnreadable) {
  TextStyle s = bold();
  s.color = Colour{1, 0, 0, 1};
  s.font_size = 20;
  const std::vector<TextBlock> blocks{para({styled("a", s), plain("b\nc")}), bullets({item("x", 3), item("y")}),
                                      numbers({item("n")})};
  EXPECT_EQ(blocks_from_json(blocks_to_json_array(blocks)), blocks);
  // Two of the five entries survive. The empty list, the empty paragraph and the 7 are dropped; in
  // the numbered list "junk" goes and the indent of -1 becomes 0.
  const json odd = json::parse(R"([
    {"text": "no type"}, {"type": "bulletList", "items": []}, {"type": "paragraph", "spans": []},
    7, {"type": "numberedList", "items": [{"spans": [{"text": "k"}], "indentLevel": -1}, "junk"]}
  ])");
  EXPECT_EQ(blocks_from_json(odd), (std::vector<TextBlock>{para("no type"), numbers({item("k")})}));
  EXPECT_TRUE(blocks_from_json(json("not an array")).empty());
}

}  // namespace
