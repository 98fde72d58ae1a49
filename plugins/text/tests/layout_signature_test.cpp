/*
 * Checks the signature that tells whether a text box must be laid out again, and the refresh of
 * the style used for typing. The signature tests compare the results of two calls and never look
 * at a value by itself. The typing style test calls the refresh several times on one box, so each
 * step builds on the state left by the step before.
 */
#include <gtest/gtest.h>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

TEST(LayoutSignature, ChangesWithWhatTheLayoutReads) {
  const auto fonts = roboto_store();
  TextBoxContent base = text_box_content_new(200);
  base.blocks = {para("hello")};
  // The last argument tells whether the content is hidden.
  const auto sig = text_layout_signature(base, fonts, false);

  // What leaves the layout alone keeps the signature.
  TextBoxContent same = base;
  // All four changes go into one copy, so a failure below does not tell which field reached the
  // signature.
  same.is_editing = true;
  same.caret = {3, true};
  same.base_font_size = 40;
  same.needs_layout = true;
  EXPECT_EQ(text_layout_signature(same, fonts, false), sig);

  struct Case {
    const char* name;
    void (*change)(TextBoxContent&);
  };
  const Case cases[] = {
      {"text", [](TextBoxContent& c) { c.blocks = {para("hellO")}; }},
      {"width", [](TextBoxContent& c) { c.box_width = 201; }},
      {"height", [](TextBoxContent& c) { c.box_height = 50; }},
      {"alignment", [](TextBoxContent& c) { c.alignment = TextAlign::Right; }},
      {"fill", [](TextBoxContent& c) { c.fill_color = Colour{1, 1, 1, 1}; }},
      {"clip", [](TextBoxContent& c) { c.overflow_clip = true; }},
      {"font", [](TextBoxContent& c) { c.font_id = "inter"; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy of base, so one change cannot mask another.
    TextBoxContent changed = base;
    c.change(changed);
    EXPECT_NE(text_layout_signature(changed, fonts, false), sig) << c.name;
  }
  // Hiding the content, or a span family arriving, lays the text out again.
  EXPECT_NE(text_layout_signature(base, fonts, true), sig);
  TextBoxContent spans = base;
  TextStyle other;
  other.font_id = "inter";
  spans.blocks = {para({styled("hello", other)})};
  // Taken while the store has no inter family, which only the span names.
  const auto waiting = text_layout_signature(spans, fonts, false);
  auto more = fonts;
  // Builds an inter family out of Roboto's data: a config entry, then both kinds of atlas for
  // variants 0 and 1.
  more.config.fonts.push_back(more.config.fonts.front());
  more.config.fonts.back().id = "inter";
  more.sdf_atlases[{"inter", 0}] = more.sdf_atlases.at({"roboto", 0});
  more.vector_atlases[{"inter", 0}] = more.vector_atlases.at({"roboto", 0});
  more.sdf_atlases[{"inter", 1}] = more.sdf_atlases.at({"roboto", 1});
  more.vector_atlases[{"inter", 1}] = more.vector_atlases.at({"roboto", 1});
  EXPECT_NE(text_layout_signature(spans, more, false), waiting);
}

TEST(LayoutSignature, ASingleLineBoxCountsOnlyTheGraphemesThatFit) {
  const auto fonts = roboto_store();
  TextBoxContent c = text_box_content_new(100);
  c.single_line = true;
  c.blocks = {para("abc")};
  TextLayout layout;
  LayoutLine line;
  // The stops are set by hand at 8, 38 and 68, so the fit does not depend on the font's widths.
  for (int i = 0; i < 3; ++i) line.stops.push_back(CaretStop{{}, static_cast<std::uint64_t>(i), 8 + 30.0f * i, 0, 30});
  layout.lines = {line};
  c.layout = layout;
  const auto sig = text_layout_signature(c, fonts, false);
  // Inner right edge 92: two graphemes fit (right edges 38, 68; the third ends at 98).
  c.box_width = 105;  // 97: still two
  EXPECT_EQ(text_layout_signature(c, fonts, false), sig);
  c.box_width = 110;  // 102: the third fits too
  EXPECT_NE(text_layout_signature(c, fonts, false), sig);
}

TEST(RefreshTypingStyle, FollowsTheSelectionStartAndThePendingStyle) {
  TextBoxContent c = text_box_content_new(100);
  c.blocks = {para({styled("ab", bold()), plain("cd")})};
  c.caret_style = bold();
  // Outside editing the leftover style is cleared, yet the call returns false.
  EXPECT_FALSE(refresh_typing_style(c));
  EXPECT_FALSE(c.caret_style);
  c.is_editing = true;
  // Offset 3 lies between c and d, inside the plain span, so the bold of the first span must not
  // be picked up.
  c.anchor = c.caret = {3, true};
  EXPECT_TRUE(refresh_typing_style(c));
  EXPECT_EQ(c.caret_style, TextStyle{});
  EXPECT_FALSE(refresh_typing_style(c));
  // The flag stays down when the style comes from the caret's place in the text; the pending style
  // below raises it.
  EXPECT_FALSE(c.caret_style_changed);
  c.pending_style = bold();
  EXPECT_TRUE(refresh_typing_style(c));
  EXPECT_EQ(c.caret_style, bold());
  EXPECT_TRUE(c.caret_style_changed);
}

}  // namespace
