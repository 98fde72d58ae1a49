/*
 * Lays boxes out in Roboto and checks the geometry that comes back: caret lines and stops, runs,
 * emoji, highlights, decorations, heights and scrolling. Expected positions are worked out from
 * separately measured widths and a padding of 8 on each side, so a box 200 wide has 184 for its
 * text. Each test builds its own boxes; the fonts are loaded once and shared by the suite.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/layout.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

class Layout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new FontLoader(roboto_store()); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  TextBoxContent box(std::vector<TextBlock> blocks, float width = 200) {
    TextBoxContent c = text_box_content_new(width);
    c.blocks = std::move(blocks);
    return c;
  }
  LaidOutText lay_out(const TextBoxContent& c, const EmojiTable* emoji = nullptr) {
    // The height rule and the paragraph cache keep their default values here.
    return lay_out_text(c, *fonts_, segmenter_, emoji);
  }
  // The default of 16 has to equal the font size of the boxes, or the widths could not be
  // compared.
  float width_of(std::string_view text, float size = 16) {
    return measure_segment(text, size, "roboto", false, false, *fonts_, nullptr);
  }
  static FontLoader* fonts_;
  tarvel::utils::text::Segmenter segmenter_;
};
FontLoader* Layout::fonts_ = nullptr;

TEST_F(Layout, EmptyTextHasOneCaretLine) {
  TextBoxContent c = box({});
  c.alignment = TextAlign::Center;
  const auto out = lay_out(c);
  ASSERT_EQ(out.layout.lines.size(), 1u);
  const auto& line = out.layout.lines[0];
  EXPECT_TRUE(line.stops.empty());
  // Empty text has no width, so centring puts the caret line at 8 + 92 = 100.
  EXPECT_FLOAT_EQ(line.x, 8 + 184 / 2.0f);
  EXPECT_FLOAT_EQ(line.ascent + line.descent, out.layout.content_height - 16);
  EXPECT_TRUE(out.runs.empty());
  EXPECT_EQ(out.box_height, out.layout.content_height);
}

TEST_F(Layout, LinesAlignByTheirTrimmedWidthAndStopsFollowTheAdvances) {
  TextBoxContent c = box({para("Hello   "), para("World")});
  // The factor is the share of the free width that goes in front of the line: none, half or all of
  // it. The free width is counted without the three trailing spaces, which belong to width but not
  // to trimmed_width.
  for (const auto& [align, factor] : {std::pair{TextAlign::Left, 0.0f}, {TextAlign::Center, 0.5f}, {TextAlign::Right, 1.0f}}) {
    c.alignment = align;
    const auto out = lay_out(c);
    ASSERT_EQ(out.layout.lines.size(), 2u);
    const auto& first = out.layout.lines[0];
    EXPECT_NEAR(first.trimmed_width, width_of("Hello"), 1e-3);
    EXPECT_NEAR(first.width, width_of("Hello   "), 1e-3);
    EXPECT_NEAR(first.x, 8 + factor * (184 - width_of("Hello")), 1e-3);
    // Each stop sits where the advances of the graphemes before it end.
    for (std::size_t i = 1; i < first.stops.size(); ++i) {
      EXPECT_NEAR(first.stops[i].x - first.stops[i - 1].x, width_of(std::string(1, "Hello   "[i - 1])), 1e-3);
    }
  }
}

TEST_F(Layout, ABlankLineKeepsTheAdvanceOfTheLargeLineBefore) {
  TextStyle big;
  big.font_size = 40;
  const auto out = lay_out(box({para({styled("Big", big)}), para(""), para("small")}));
  ASSERT_EQ(out.layout.lines.size(), 3u);
  // Padding, two advances at 40 (the blank line's too), then one natural line at 16.
  const auto m = fonts_->font_metrics_em("roboto", false, false);
  // The metrics are in em. Dividing the size by the cap height, then applying the family's
  // adjustment, gives the factor that turns them into lengths at size 16.
  const float k16 = 16 / m.cap_height * fonts_->font_size_adjust("roboto", false, false);
  // Padding and the two large advances make 16 + 2 × 48 = 112; the small line comes on top of
  // that.
  EXPECT_NEAR(out.layout.content_height, 16 + 2 * 1.2f * 40 + (m.ascent + m.descent) * k16, 1e-3);
}

TEST_F(Layout, SingleLineBoxesEndWithAnEllipsis) {
  TextBoxContent c = box({para("The quick brown fox jumps over the lazy dog")}, 120);
  c.single_line = true;
  const auto out = lay_out(c);
  ASSERT_EQ(out.runs.size(), 1u);
  const StyledRun& run = out.runs[0];
  EXPECT_TRUE(run.text.ends_with("..."));
  // It reaches as far toward the inner right edge as whole graphemes allow.
  EXPECT_LE(run.x + run.width, 8 + 104 + 0.01f);
  const std::string kept = run.text.substr(0, run.text.size() - 3);
  // kept.size() picks the first letter that was dropped. With that letter and three dots the text
  // must be too wide, or the cut came too early. The index holds while the kept text is shorter
  // than the 19 letters of the literal.
  EXPECT_GT(width_of(kept + std::string(1, "The quick brown fox"[kept.size()])) + 3 * width_of("."), 104);
  // A text that fits is left whole.
  TextBoxContent fits = box({para("The quick")}, 8 + width_of("The quick") + 8 + 1);
  fits.single_line = true;
  EXPECT_EQ(lay_out(fits).runs[0].text, "The quick");
  c.is_editing = true;  // no ellipsis while editing
  EXPECT_FALSE(lay_out(c).runs[0].text.ends_with("..."));
}

TEST_F(Layout, ClippedBoxesScrollByWholeLines) {
  std::vector<TextBlock> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(para("line"));
  TextBoxContent c = box(lines);
  c.overflow_clip = true;
  c.box_height = 100;
  // Far beyond the end of the text, so the layout has to bring the offset back into range.
  c.scroll_offset = 1000;
  const auto out = lay_out(c);
  EXPECT_EQ(out.box_height, 100);  // never grows
  EXPECT_FALSE(out.grown_height);
  const float step = out.layout.lines[1].baseline - out.layout.lines[0].baseline;
  // A whole number here means that the scroll stops at a line boundary. The upper limit below is
  // the text height that does not fit into the 84 units between the paddings.
  const float ratio = out.scroll_offset / step;
  EXPECT_NEAR(ratio, std::round(ratio), 1e-4);
  EXPECT_GT(out.scroll_offset, 0);
  EXPECT_LE(out.scroll_offset, out.layout.content_height - 16 - 84);
  EXPECT_EQ(out.vertical_offset, -out.scroll_offset);

  // Without clipping a fixed-height box grows to its text; aligned to the bottom it moves down.
  TextBoxContent grow = box({para("a"), para("b")});
  // Too low for even one line, so the box has to grow.
  grow.box_height = 10;
  const auto grown = lay_out(grow);
  ASSERT_TRUE(grown.grown_height);
  EXPECT_EQ(*grown.grown_height, grown.layout.content_height);
  TextBoxContent low = box({para("a")});
  low.box_height = 200;
  low.vertical_align = VerticalAlign::Bottom;
  const auto placed = lay_out(low);
  // The free height goes above the text. The padding cancels out, which leaves 200 less the
  // content height.
  EXPECT_NEAR(placed.vertical_offset, 200 - 16 - (placed.layout.content_height - 16), 1e-3);
}

TEST_F(Layout, EmojiAdvanceByTheirSizeAndSitAboveTheBaseline) {
  const std::string grin = "\xF0\x9F\x98\x80";
  EmojiTable emoji{{{grin, "1f600"}}};
  TextStyle sized;
  sized.font_size = 30;
  const auto out = lay_out(box({para({plain("a"), styled(grin, sized), plain("b")})}), &emoji);
  ASSERT_EQ(out.emoji.size(), 1u);
  const auto& line = out.layout.lines[0];
  EXPECT_EQ(out.emoji[0].key, "1f600");
  EXPECT_EQ(out.emoji[0].size, 30);
  // The height above the baseline follows the text size of the line, 16, and not the emoji's own
  // 30: 0.35 × 16 = 5.6.
  EXPECT_NEAR(out.emoji[0].cy, line.baseline - 0.35f * 16, 1e-4);
  ASSERT_EQ(line.stops.size(), 3u);
  // Stop 1 is the emoji, so the distance to stop 2 is its advance, equal to its font size.
  EXPECT_NEAR(line.stops[2].x - line.stops[1].x, 30, 1e-4);
  EXPECT_EQ(out.runs.size(), 2u);  // "a" and "b"; the emoji is no run
}

TEST_F(Layout, HighlightsAndDecorationsFollowTheRuns) {
  TextStyle marked;
  marked.bg_color = Colour{1, 1, 0, 1};
  marked.underline = true;
  const auto out = lay_out(box({para({plain("ab "), styled("cd", marked)})}));
  ASSERT_EQ(out.highlights.size(), 1u);
  ASSERT_EQ(out.runs.size(), 2u);
  // Only the second run is marked: the highlight must match it in place and width, the underline
  // in length.
  EXPECT_NEAR(out.highlights[0].x, out.runs[1].x, 1e-4);
  EXPECT_NEAR(out.highlights[0].width, out.runs[1].width, 1e-4);
  ASSERT_EQ(out.decorations.size(), 1u);
  EXPECT_NEAR(out.decorations[0].x1 - out.decorations[0].x0, out.runs[1].width, 1e-4);
}

TEST_F(Layout, WordSelectionAtAPoint) {
  const TextBoxContent c = box({para("alpha beta gamma")}, 400);
  const auto out = lay_out(c);
  const auto& line = out.layout.lines[0];
  // Stop 7 is the e of beta. The word takes offsets 6 to 9, so the selection runs from 6 to 10,
  // where the space begins.
  const float x = line.stops[7].x + 1;  // inside "beta"
  EXPECT_EQ(word_selection_at_point("alpha beta gamma", out.layout.lines, x, line.baseline),
            (WordSelection{{6, true}, {10, false}}));
}

}  // namespace
