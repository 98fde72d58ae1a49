/*
 * Checks how text is measured and broken into lines, along with style runs, list markers,
 * decoration lines and rotation about a pivot. Plain widths and wrap points are compared with a
 * second calculation that takes advances and kerning straight from the font file through FreeType,
 * so the font store is tested against the font itself. The fixture loads the store once for its
 * suite; the last three tests work without fonts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;

class Measure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new FontLoader(roboto_store()); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  // The width of ASCII text at `size` straight from the font file: advances plus kerning.
  static float freetype_width(std::string_view text, float size, const char* file = "Roboto-Regular.ttf") {
    RobotoFace face(file);
    float sum = 0;
    // Glyph index 0 is FreeType's missing glyph, so it can also mean that there is no letter
    // before this one, and the first letter gets no kerning.
    FT_UInt previous = 0;
    for (const char c : text) {
      const FT_UInt glyph = FT_Get_Char_Index(face.face, static_cast<unsigned char>(c));
      if (previous && FT_HAS_KERNING(face.face)) {
        FT_Vector k{};
        // Unscaled kerning comes in font units, hence the division by em(). The font size is
        // applied once, to the finished sum.
        FT_Get_Kerning(face.face, previous, glyph, FT_KERNING_UNSCALED, &k);
        sum += static_cast<float>(k.x) / face.em();
      }
      sum += face.advance(static_cast<unsigned char>(c));
      previous = glyph;
    }
    return sum * size;
  }
  std::vector<WrappedLine> wrap(std::string_view text, float width, std::span<const TextRun> runs = {},
                                const EmojiTable* emoji = nullptr) {
    std::vector<WrappedLine> lines;
    // The size is fixed at 20, so any width that a test compares with a wrap must be measured at
    // 20 as well.
    wrap_text_lines(WrapInput{text, width, 20, "roboto", runs, emoji, false}, *fonts_, segmenter_, lines);
    return lines;
  }
  static FontLoader* fonts_;
  tarvel::utils::text::Segmenter segmenter_;
};
FontLoader* Measure::fonts_ = nullptr;

TEST_F(Measure, WidthsAreTheFontsAdvances) {
  for (const char* text : {"Hello", "AVATAR Wave", "office 42"}) {
    EXPECT_NEAR(measure_segment(text, 20, "roboto", false, false, *fonts_, nullptr), freetype_width(text, 20), 1e-3)
        << text;
    EXPECT_NEAR(measure_segment(text, 31, "roboto", true, false, *fonts_, nullptr),
                freetype_width(text, 31, "Roboto-Bold.ttf"), 1e-3)
        << text;
  }
  // A family the store does not know: half an em per character.
  EXPECT_FLOAT_EQ(measure_segment("abcd", 10, "nope", false, false, *fonts_, nullptr), 20);
  EmojiTable emoji{{{"\xF0\x9F\x98\x80", "1f600"}}};
  EXPECT_FLOAT_EQ(measure_segment("\xF0\x9F\x98\x80", 24, "roboto", false, false, *fonts_, &emoji), 24);
}

TEST_F(Measure, WrapPointsFollowTheMeasuredAdvances) {
  const std::string text = "The quick brown fox jumps over the lazy dog and keeps running far away";
  for (const float width : {97.0f, 150.0f, 233.0f}) {  // every word fits alone
    // A plain greedy fill over the font's own widths: a word joins the line while the line
    // up to its end fits.
    std::vector<std::uint64_t> starts{0};
    std::uint64_t line = 0;
    // When no space is left, find returns npos, and npos + 1 wraps round to 0, which ends the
    // loop.
    for (std::uint64_t word = text.find(' ') + 1; word != 0; word = text.find(' ', word) + 1) {
      // For the last word find gives npos, and min turns that into the end of the text.
      const std::uint64_t end = std::min(text.find(' ', word), text.size());
      // The measured part stops before the space that follows the word, so a space at the end of a
      // line does not cause a break. An overrun of up to 0.5 still counts as fitting.
      if (freetype_width(std::string_view(text).substr(line, end - line), 20) > width + 0.5f) {
        starts.push_back(word);
        line = word;
      }
    }
    std::vector<std::uint64_t> got;
    for (const auto& l : wrap(text, width)) got.push_back(l.start);
    EXPECT_EQ(got, starts) << width;
  }
}

TEST_F(Measure, WrapEdgeCases) {
  // "a  b" where a and both spaces fit: the spaces stay on the first line.
  const float spaces = measure_segment("a  ", 20, "roboto", false, false, *fonts_, nullptr);
  EXPECT_EQ(wrap("a  b", spaces + 0.2f), (std::vector<WrappedLine>{{"a  ", 0, 3}, {"b", 3, 4}}));
  // The line feed at offset 2 belongs to neither line: the first ends at 2 and the empty second
  // one starts at 3.
  EXPECT_EQ(wrap("ab\n", 500), (std::vector<WrappedLine>{{"ab", 0, 2}, {"", 3, 3}}));
  EXPECT_EQ(wrap("", 10), (std::vector<WrappedLine>{{"", 0, 0}}));

  // A long word is cut between grapheme clusters: never inside e + combining acute.
  const std::string word = "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81";
  // One cluster is three bytes, one for the e and two for the accent, so starts and lengths must
  // be multiples of 3. The width of 2.2 clusters forces cuts inside the word.
  const float one = measure_segment("e\xCC\x81", 20, "roboto", false, false, *fonts_, nullptr);
  for (const auto& l : wrap(word, one * 2.2f)) {
    EXPECT_EQ(l.start % 3, 0u);
    EXPECT_EQ(l.text.size() % 3, 0u);
  }
  // A single emoji wider than the width stays alone on its line.
  EmojiTable emoji{{{"\xF0\x9F\x98\x80", "1f600"}}};
  // The emoji is 20 wide at this size, more than the 12 available. The literal is split before b
  // because a hex escape would take b in as another digit.
  const auto lines = wrap("a\xF0\x9F\x98\x80" "b", 12, {}, &emoji);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "\xF0\x9F\x98\x80");

  // A bullet line never breaks inside its marker.
  for (const auto& l : wrap("\u2022 word", 1)) EXPECT_NE(l.start, 3u);
}

TEST_F(Measure, StyledWidthsAndSizes) {
  TextStyle big;
  big.font_size = 40;
  big.bold = true;
  // The end of a run is exclusive: below, offset 3 finds this run and offset 4 finds none.
  const std::vector<TextRun> runs{{2, 4, big}};
  const float expected = freetype_width("ab", 20) + freetype_width("cd", 40, "Roboto-Bold.ttf");
  // Kerning across the style change is not counted: each cluster is measured alone.
  float alone = 0;
  for (const char* c : {"a", "b"}) alone += freetype_width(c, 20);
  for (const char* c : {"c", "d"}) alone += freetype_width(c, 40, "Roboto-Bold.ttf");
  EXPECT_NEAR(measure_styled_text("abcd", 0, 20, "roboto", runs, *fonts_, nullptr, segmenter_), alone, 1e-3);
  // The two sums differ only by the kerning inside ab and inside cd, which stays below 1 here.
  EXPECT_NEAR(alone, expected, 1.0);
  EXPECT_EQ(max_run_font_size("abcd", 0, 20, runs, segmenter_), 40);
  EXPECT_EQ(max_run_font_size("ab", 0, 20, runs, segmenter_), 20);
  std::vector<TextRun> scaled;
  // The run's 40 becomes 40 × 10 / 20 = 20. With 0 as the last size there is no ratio to form, and
  // the second call leaves 40. The output is filled anew each time, not added to.
  scale_runs_to_size(runs, 10, 20, scaled);
  EXPECT_EQ(scaled[0].style.font_size, 20);
  scale_runs_to_size(runs, 10, 0, scaled);
  EXPECT_EQ(scaled[0].style.font_size, 40);
  // The result points into runs, so it is valid only while that vector is alive and unchanged.
  EXPECT_EQ(style_at_offset(runs, 3), &runs[0]);
  EXPECT_EQ(style_at_offset(runs, 4), nullptr);
}

TEST(ListMarkerPrefix, ReadsAtMostThreeDigits) {
  struct Case {
    const char* line;
    MarkerPrefix expected;
  };
  // The number is the marker's length in bytes, its space included: the bullet takes 3 and the
  // space 1, which makes 4. The space is required, so a number and a dot alone are no marker.
  const Case cases[] = {
      {"\u2022 x", {true, 4}}, {"12. x", {true, 4}}, {"123. x", {true, 5}}, {"1234. x", {false, 0}},
      {"1.", {false, 0}},     {"1. ", {true, 3}},   {"1.x", {false, 0}},   {"x", {false, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(list_marker_prefix(c.line), c.expected) << c.line;
}

TEST(Decorations, ThicknessAndPlacement) {
  FontMetricsEm m;
  // With 0 in the metrics a fallback is used, which the last check of this test shows as 0.055 em.
  m.underline_thickness = 0;
  m.strikeout_thickness = 0;
  TextStyle s;
  s.underline = s.strikethrough = s.error = true;
  std::vector<DecorationSegment> out;
  // The line would start and end at 5, so there is nothing to draw.
  decoration_lines(out, s, 5, 5, 10, 10, m, 10, {0, 0, 0, 1});
  EXPECT_TRUE(out.empty());
  decoration_lines(out, s, 0, 50, 100, 10, m, 10, {0, 0, 1, 1});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_GE(out[0].thickness, 0.75f);
  // The first maximum is max(0.6, 1) = 1 and the second is 0.5, which puts the line at 101.5.
  EXPECT_FLOAT_EQ(out[0].y, 100 + 1 + 0.5f);  // max(0.2 × 10 × 0.3, 1) + max(0.15, 0.5)
  EXPECT_EQ(out[2].kind, 3u);
  // The error line is red although the text colour passed in is blue.
  EXPECT_EQ(out[2].color, (Colour{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(out[2].y, 102);
  out.clear();
  TextStyle u;
  u.underline = true;
  decoration_lines(out, u, 0, 1, 0, 48, m, 1, {0, 0, 0, 1});
  // About 6.55 in all.
  EXPECT_FLOAT_EQ(out[0].thickness, 2.48f * 0.055f * 48);  // weight factor 2.48 at size 48
}

TEST(RotateAboutPivot, TurnsOnlyWhenRotated) {
  // Without rotation the pivot is not added either: the point comes back as it went in.
  EXPECT_EQ(rotate_about_pivot(false, 1, {5, 5}, {1, 2}), (Point{1, 2}));
  // The point is an offset from the pivot. A quarter turn takes (1, 0) to (0, 1), and adding (10,
  // 20) gives (10, 21).
  const Point p = rotate_about_pivot(true, static_cast<float>(M_PI / 2), {10, 20}, {1, 0});
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 21, 1e-5);
}

}  // namespace
