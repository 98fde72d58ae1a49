#include "tarvel/utils/text/segmenter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarvel::utils::text::LineBreakOpportunity;
using tarvel::utils::text::Segmenter;

struct GraphemeCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> boundaries;
};

class Graphemes : public testing::TestWithParam<GraphemeCase> {};

TEST_P(Graphemes, ClustersStayWhole) {
  Segmenter seg;
  EXPECT_EQ(seg.grapheme_boundaries(GetParam().text), GetParam().boundaries);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Graphemes,
    testing::Values(
        GraphemeCase{"empty", "", {0}},
        GraphemeCase{"ascii", "ab", {0, 1, 2}},
        GraphemeCase{"cyrillic", "Да", {0, 2, 4}},
        GraphemeCase{"crlf", "a\r\nb", {0, 1, 3, 4}},
        // e + COMBINING ACUTE ACCENT
        GraphemeCase{"combining_mark", "e\xCC\x81x", {0, 3, 4}},
        // REGIONAL INDICATOR R + U, then a second flag
        GraphemeCase{"flags", "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", {0, 8, 16}},
        // man ZWJ woman ZWJ girl: one family emoji
        GraphemeCase{"zwj_family",
                     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
                     {0, 18, 19}},
        // thumbs up + skin tone modifier
        GraphemeCase{"emoji_modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0, 8}},
        // a lone continuation byte is a character of its own and is not merged into its neighbours
        GraphemeCase{"invalid_byte", "a\x80z", {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Segmenter, StepsOverWholeGraphemesFromInsideOne) {
  Segmenter seg;
  const std::string text = "e\xCC\x81" "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA" "z";  // é, flag, z
  EXPECT_EQ(seg.next_grapheme_boundary(text, 0), 3u);
  EXPECT_EQ(seg.next_grapheme_boundary(text, 1), 3u);  // from inside é
  EXPECT_EQ(seg.next_grapheme_boundary(text, 3), 11u);
  EXPECT_EQ(seg.next_grapheme_boundary(text, 12), 12u);
  EXPECT_EQ(seg.next_grapheme_boundary(text, 99), 12u);
  EXPECT_EQ(seg.previous_grapheme_boundary(text, 12), 11u);
  EXPECT_EQ(seg.previous_grapheme_boundary(text, 11), 3u);
  EXPECT_EQ(seg.previous_grapheme_boundary(text, 7), 3u);  // from inside the flag
  EXPECT_EQ(seg.previous_grapheme_boundary(text, 0), 0u);
  EXPECT_EQ(seg.previous_grapheme_boundary(text, 99), 11u);
}

TEST(Segmenter, WordsSeparateSpacesAndPunctuation) {
  Segmenter seg;
  EXPECT_EQ(seg.word_boundaries("hi, Мир"), (std::vector<std::size_t>{0, 2, 3, 4, 10}));
  EXPECT_EQ(seg.word_boundaries(""), (std::vector<std::size_t>{0}));
}

TEST(Segmenter, LineBreaksAfterSpacesAndMandatoryAfterLineFeeds) {
  Segmenter seg;
  EXPECT_EQ(seg.line_break_opportunities("hello big world"),
            (std::vector<LineBreakOpportunity>{{6, false}, {10, false}, {15, false}}));
  EXPECT_EQ(seg.line_break_opportunities("a\nb\r\n"),
            (std::vector<LineBreakOpportunity>{{2, true}, {5, true}}));
  EXPECT_TRUE(seg.line_break_opportunities("").empty());
  // No break inside a word, or between an opening bracket and what it opens.
  EXPECT_EQ(seg.line_break_opportunities("(abc) def"),
            (std::vector<LineBreakOpportunity>{{6, false}, {9, false}}));
}

TEST(Segmenter, ReusesItsIteratorsAcrossTexts) {
  Segmenter seg;
  std::string a = "Привет";
  std::string b = "ab";
  EXPECT_EQ(seg.grapheme_boundaries(a).size(), 7u);
  EXPECT_EQ(seg.grapheme_boundaries(b), (std::vector<std::size_t>{0, 1, 2}));
  Segmenter moved = std::move(seg);
  EXPECT_EQ(moved.grapheme_boundaries(a).back(), a.size());
}

}  // namespace
