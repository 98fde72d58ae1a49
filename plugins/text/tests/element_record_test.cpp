/*
 * Checks the two outward forms of a text box: the HTML made from its blocks and the JSON record
 * made from its content. The HTML cases compare whole strings, so a change in attribute order,
 * nesting or number format fails them. The record cases build a TextBoxContent by hand, layout
 * included, and pass font metrics separately. They cover a box at rest, one with a caret or
 * selection, and one whose laid-out lines shift with the vertical alignment.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/html_export.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;

TEST(HtmlExport, ExactStrings) {
  TextStyle red;
  red.color = Colour{1, 0, 0, 1};
  red.font_size = 20;
  TextStyle sized;
  sized.font_size = 12.5f;
  TextStyle all = bold();
  all.italic = all.underline = all.strikethrough = true;
  // Half green tests the rounding of a channel: 0.5 * 255 = 127.5 is written as 80 in hex, which
  // is 128.
  all.bg_color = Colour{0, 0.5f, 1, 1};
  // The error flag and the font id leave no trace in the expected HTML for "z"; the other styles
  // nest as span, b, i, u, s from the outside in.
  all.error = true;
  all.font_id = "inter";
  struct Case {
    std::vector<TextBlock> blocks;
    const char* html;
  };
  // Sizes print without padding zeros (20px, 12.5px), text without a style gets no span, and a
  // line feed inside a span stays a raw line feed. The two bullet items give the same li markup
  // although one is built with an extra 2.
  const Case cases[] = {
      {{}, ""},
      {{Paragraph{}}, R"(<p style="margin:0;padding:0;line-height:inherit;min-height:0"></p>)"},
      {{para({styled("a<b", bold())})},
       R"(<p style="margin:0;padding:0;line-height:inherit;min-height:0"><b>a&lt;b</b></p>)"},
      {{para({styled("x", red), styled("y", sized), plain("1 & 2 > 0\nnext")})},
       R"(<p style="margin:0;padding:0;line-height:inherit;min-height:0">)"
       R"(<span style="color:#FF0000;font-size:20px">x</span><span style="font-size:12.5px">y</span>)"
       "1 &amp; 2 &gt; 0\nnext</p>"},
      {{para({styled("z", all)})},
       R"(<p style="margin:0;padding:0;line-height:inherit;min-height:0"><span style="background-color:#0080FF">)"
       R"(<b><i><u><s>z</s></u></i></b></span></p>)"},
      {{bullets({item("a", 2), item("b")}), numbers({item("c")})},
       R"(<ul style="margin:0;padding:0;line-height:inherit"><li style="margin:0;padding:0;line-height:inherit">a</li>)"
       R"(<li style="margin:0;padding:0;line-height:inherit">b</li></ul>)"
       R"(<ol style="margin:0;padding:0;line-height:inherit"><li style="margin:0;padding:0;line-height:inherit">c</li></ol>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks_to_html(c.blocks), c.html);
}

TEST(ElementRecord, NotEditingHasTheToolbarKeysOnly) {
  TextBoxContent c = text_box_content_new(200);
  TextStyle big = bold();
  // The run's size of 40 must not leak into the record: bold is taken from the text, while
  // fontSize stays at the base size of 16.
  big.font_size = 40;
  c.blocks = {para({styled("ab", big)})};
  const json r = text_box_content_to_json(c, RecordFontMetrics{});
  EXPECT_EQ(r.size(), 21u);
  // nlohmann's default object sorts its keys, so the dump is alphabetical and can be compared as
  // one string. The long lineHeight is the float 1.2 widened to double.
  EXPECT_EQ(r.dump(),
            R"({"alignment":"left","authoredBaseFontSize":16.0,"baseColor":"#1A1A1A","baseFontSize":16.0,)"
            R"("bgColor":null,"bold":true,"color":"#1A1A1A","error":false,"fillColor":null,"fixedScreenSize":false,)"
            R"("fontId":"roboto","fontSize":16.0,"isEditing":false,"italic":false,"jsEditing":false,)"
            R"("lineHeight":1.2000000476837158,"singleLine":false,"strikethrough":false,"textRotation":0.0,)"
            R"("underline":false,"verticalAlign":"top"})");
}

TEST(ElementRecord, EditingReportsTheCaretStyleAndSelection) {
  TextBoxContent c = text_box_content_new(200);
  // The é takes two bytes, so a starts at byte 0, é at 1 and z at 3. Caret and anchor are byte
  // offsets, whereas the record counts characters.
  c.blocks = {para("a\xC3\xA9z")};
  c.is_editing = true;
  c.anchor = {1, true};
  // Caret equals anchor, so nothing is selected and the pending style applies.
  c.caret = {1, true};
  c.pending_style = bold();
  c.pending_font_id = "inter";
  json r = text_box_content_to_json(c, std::nullopt);
  EXPECT_TRUE(r["bold"].get<bool>());  // the typing style, though "a" is not bold
  EXPECT_EQ(r["fontId"], "inter");    // the family still loading
  EXPECT_FALSE(r.contains("renderedFontSize"));
  c.caret = {3, true};
  r = text_box_content_to_json(c, std::nullopt);
  EXPECT_FALSE(r["bold"].get<bool>());  // a range: the style at its start
  EXPECT_EQ(r["selectionStart"], 1);
  // Byte 3 lies after "a" and "é", hence 2 characters.
  EXPECT_EQ(r["selectionEnd"], 2);
  c.caret = {2, true};  // inside "é"
  // An offset in the middle of a character counts back to that character's start, so byte 2 gives
  // 1.
  EXPECT_EQ(text_box_content_to_json(c, std::nullopt)["selectionEnd"], 1);
  EXPECT_EQ(r["plainText"], "a\xC3\xA9z");
  EXPECT_EQ(r["richHtml"], R"(<p style="margin:0;padding:0;line-height:inherit;min-height:0">a)"
                           "\xC3\xA9z</p>");
}

TEST(ElementRecord, VerticalPlacementAndMetrics) {
  TextBoxContent c = text_box_content_new(200);
  c.is_editing = true;
  c.box_height = 100;
  c.auto_fit = AutoFitMode::ShrinkToFit;
  TextLayout layout;
  // The free space is measured against the full box height: 100 - 40 = 60. Added to the padding of
  // 8, this gives 8 + 60 = 68 for bottom, 8 + 30 = 38 for center and 8 for top.
  layout.content_height = 40;
  LayoutLine first, second;
  first.baseline = 20;
  second.baseline = 39;
  layout.lines = {first, second};
  c.layout = layout;
  c.highlight_rects = {HighlightRect{{1, 0, 0, 1}, 2, 3, 4, 5}};
  struct Case {
    VerticalAlign align;
    double content_top;
  };
  for (const auto& [align, top] : {Case{VerticalAlign::Bottom, 68}, Case{VerticalAlign::Center, 38},
                                   Case{VerticalAlign::Top, 8}}) {
    c.vertical_align = align;
    const json r = text_box_content_to_json(c, RecordFontMetrics{1.25f, 2048, 1900, 500});
    EXPECT_EQ(r["contentTop"], top);
    // Baselines in the layout already include the top padding, so just the shift is added: 20 + 60
    // = 80 for bottom.
    EXPECT_EQ(r["firstBaseline"], 20 + top - 8);
    EXPECT_EQ(r["lineAdvance"], 19);
    // Of the rectangle only y moves with the alignment. The colour comes first in HighlightRect
    // but last in the JSON array.
    EXPECT_EQ(r["bgRects"], json::parse("[[2.0, " + std::to_string(3 + top - 8) + ", 4.0, 5.0, [1.0, 0.0, 0.0, 1.0]]]"));
    // This agrees with the base size of 16 times the 1.25 in the metrics.
    EXPECT_EQ(r["renderedFontSize"], 20);
    EXPECT_DOUBLE_EQ(r["ascentRatio"].get<double>(), 1.25 * 1900 / 2048.0);
    // The divisor 2400 is the sum of the last two metrics, 1900 + 500.
    EXPECT_DOUBLE_EQ(r["capRatio"].get<double>(), 2048 / 2400.0);
    EXPECT_EQ(r["autoFit"], true);
  }
  // Padding is taken off twice, 100 - 2 * 8; without a box height there is no inner height at all.
  EXPECT_EQ(text_box_inner_height(c), 84);
  c.box_height.reset();
  EXPECT_FALSE(text_box_inner_height(c));
}

}  // namespace
