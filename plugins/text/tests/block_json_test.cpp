// Rich blocks read back from their JSON form, as peers, the clipboard and the
// document hand them over.
#include <array>

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;

// One row of the edge table. The name is printed when the row fails and also becomes part of the
// test's name, so it has to stay unique after its punctuation is replaced.
struct BlocksCase {
  const char* name;
  const char* json_text;
  std::vector<TextBlock> want;
};

class BlocksFromJson : public ::testing::TestWithParam<BlocksCase> {};

// The row's text must be valid JSON, since json::parse throws on anything else; only the shape of
// the value may be wrong. The whole vector is compared, so a block that should have been dropped
// fails the row just as a missing one does.
TEST_P(BlocksFromJson, ReadsTheEdgeTable) {
  EXPECT_EQ(blocks_from_json(json::parse(GetParam().json_text)), GetParam().want) << GetParam().name;
}

// An array under "spans" decides the block and "text" is read only without one, so empty spans
// beside the text "t" give no block. Bad parts are handled one at a time: a 7 among spans becomes
// an empty span, "junk" among items disappears, and an indent of 1.5, -1 or "2" becomes 0. A type
// that is an unknown string drops its block, while the number 5 counts as no type and leaves a
// paragraph.
INSTANTIATE_TEST_SUITE_P(
    Edges, BlocksFromJson,
    ::testing::Values(
        BlocksCase{"no type, a text", R"([{"text": "a"}])", {para("a")}},
        BlocksCase{"an empty text is still a paragraph", R"([{"type": "paragraph", "text": ""}])", {para("")}},
        BlocksCase{"empty spans win over the text", R"([{"type": "paragraph", "spans": [], "text": "t"}])", {}},
        BlocksCase{"spans that are not an array fall back to the text",
                   R"([{"type": "paragraph", "spans": {"text": "x"}, "text": "t"}])", {para("t")}},
        BlocksCase{"neither spans nor text", R"([{"type": "paragraph"}])", {}},
        BlocksCase{"a non-object span is an empty plain span", R"([{"spans": [7, {"text": "b"}]}])",
                   {para({plain(""), plain("b")})}},
        BlocksCase{"list items without spans or text", R"([{"type": "bulletList", "items": [{}, {"indentLevel": 2}]}])",
                   {}},
        BlocksCase{"items of text and spans", R"([{"type": "numberedList", "items": [{"text": "x", "indentLevel": 3},
                   {"spans": [{"text": "y"}]}, "junk"]}])",
                   {numbers({item("x", 3), item("y")})}},
        BlocksCase{"fractional and negative indents read as 0", R"([{"type": "bulletList", "items": [
                   {"text": "a", "indentLevel": 1.5}, {"text": "b", "indentLevel": -1}, {"text": "c", "indentLevel": "2"}]}])",
                   {bullets({item("a"), item("b"), item("c")})}},
        BlocksCase{"an unknown type is skipped", R"([{"type": "table", "text": "x"}, {"type": 5, "text": "y"}])",
                   {para("y")}},
        BlocksCase{"not an array", R"({"type": "paragraph", "text": "x"})", {}}),
    [](const auto& info) {
      // GoogleTest takes letters, digits and underscores in a test name, so "no type, a text"
      // turns into "no_type__a_text".
      std::string n = info.param.name;
      // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// A peer's text of 100,000 blocks, spans or a 10 MB span: the reader stops at its bounds, at a
// character boundary, and what it took before them is kept as written.
TEST(BlocksFromJson, OutsideTextStopsAtItsBounds) {
  // Sums a result up as units, spans and bytes, so the bounds can be checked without building the
  // expected blocks. Numbered lists add nothing to the totals, so a case that uses one needs a
  // branch here first.
  const auto count = [](const std::vector<TextBlock>& blocks) {
    std::size_t units = 0, spans = 0, bytes = 0;
    const auto add = [&](const std::vector<TextSpan>& list) {
      ++units;
      spans += list.size();
      for (const auto& s : list) bytes += s.text.size();
    };
    for (const auto& b : blocks) {
      if (const auto* p = std::get_if<Paragraph>(&b)) add(p->spans);
      if (const auto* l = std::get_if<BulletList>(&b))
        for (const auto& i : l->items) add(i.spans);
    }
    return std::array<std::size_t, 3>{units, spans, bytes};
  };
  struct Case {
    const char* name;
    json blocks;
    std::array<std::size_t, 3> want;  // paragraphs and items, spans, bytes
  };
  const json paragraph = {{"type", "paragraph"}, {"text", "ab"}};
  json many_items = json::array();
  for (int i = 0; i < 100000; ++i) many_items.push_back({{"text", "c"}});
  json many_spans = json::array();
  // The spans all share one style and must still come back one by one: merging equal neighbours
  // would leave a single span and miss the expected count.
  for (int i = 0; i < 100000; ++i) many_spans.push_back({{"text", "d"}, {"bold", true}});
  // In the last case "ab" takes 2 bytes and the run of "e" takes kMaxTextBytes - 3, which makes
  // kMaxTextBytes - 1. The next letter needs 2 bytes in UTF-8 and would end one past the bound, so
  // it is left out whole and one byte stays unused.
  const Case cases[] = {
      {"100,000 paragraphs", json(std::vector<json>(100000, paragraph)), {kMaxTextBlocks, kMaxTextBlocks, 2 * kMaxTextBlocks}},
      {"a list of 100,000 items", json::array({{{"type", "bulletList"}, {"items", many_items}}}),
       {kMaxTextBlocks, kMaxTextBlocks, kMaxTextBlocks}},
      {"a paragraph of 100,000 spans", json::array({{{"type", "paragraph"}, {"spans", many_spans}}}),
       {1, kMaxTextSpans, kMaxTextSpans}},
      {"a span past the bytes, cut before a character", json::array({paragraph, {{"text", std::string(kMaxTextBytes - 3, 'e') + "яя"}}}),
       {2, 2, kMaxTextBytes - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count(blocks_from_json(c.blocks)), c.want);
  }
  // The item and span readers keep the same bounds when called directly, not just under
  // blocks_from_json.
  EXPECT_EQ(list_items_from_json(many_items).size(), kMaxTextBlocks);
  EXPECT_EQ(spans_from_json(many_spans).size(), kMaxTextSpans);
}

TEST(SpansFromJson, FlagsAreTrueOnlyForTrueAndFontSizesMustBeDrawable) {
  const auto spans = spans_from_json(json::parse(R"([
    {"text": "s", "bold": "true", "italic": true, "underline": 1, "fontId": 3, "fontSize": "12"},
    {"fontId": "inter", "fontSize": 12.5},
    {"fontSize": -4}, {"fontSize": 0}, {"fontSize": 1e300}])"));
  // The checks below index up to 4, so a wrong count has to end the test here.
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_FALSE(spans[0].style.bold);
  EXPECT_TRUE(spans[0].style.italic);
  EXPECT_FALSE(spans[0].style.underline);
  EXPECT_FALSE(spans[0].style.font_id);
  EXPECT_FALSE(spans[0].style.font_size);
  EXPECT_EQ(spans[1].style.font_id, "inter");
  // 12.5 has an exact float value, so plain equality is enough.
  EXPECT_EQ(spans[1].style.font_size, 12.5f);
  // A negative, zero or overflowing size from a peer would break measuring: refused.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_FALSE(spans[i].style.font_size) << i;
}

// Having the key is what counts: null and an unreadable text both give the default colour, while a
// span without the key keeps no colour of its own.
TEST(SpansFromJson, AColourKeyAlwaysGivesAColour) {
  const auto spans = spans_from_json(json::parse(R"([{"color": null, "bgColor": "nonsense"}, {}])"));
  EXPECT_EQ(spans[0].style.color, kDefaultTextColour);
  EXPECT_EQ(spans[0].style.bg_color, kDefaultTextColour);
  EXPECT_FALSE(spans[1].style.color || spans[1].style.bg_color);
}

struct ColourCase {
  const char* json_text;  // empty: no value
  Colour want;
};

// Every leading "#" is skipped and the rest must be hex to its end, so "#fg" fails as a whole. Of
// a longer number the low 24 bits count: "12345678" gives 0x34, 0x56 and 0x78. An array needs at
// least three entries; a channel that is not a number reads as 0, or as 1 for alpha.
TEST(ColorFromJson, ReadsHexTextsAndArraysClampedToTheUnitRange) {
  const ColourCase cases[] = {
      {"", kDefaultTextColour},
      {R"("#ff8000")", {1.0f, 128 / 255.0f, 0.0f, 1.0f}},
      {R"("##ff8000")", {1.0f, 128 / 255.0f, 0.0f, 1.0f}},
      {R"("ff8000")", {1.0f, 128 / 255.0f, 0.0f, 1.0f}},
      {R"("#+ff")", {0.0f, 0.0f, 1.0f, 1.0f}},
      {R"("12345678")", {0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f, 1.0f}},
      {R"("#123456789")", kDefaultTextColour},  // above 32 bits
      {R"("#-1")", kDefaultTextColour},
      {R"("#")", kDefaultTextColour},
      {R"("#fg")", kDefaultTextColour},
      {R"("red")", kDefaultTextColour},
      {"[1, 0.5, 0]", {1.0f, 0.5f, 0.0f, 1.0f}},
      {"[1, 0.5, 0, 0.25]", {1.0f, 0.5f, 0.0f, 0.25f}},
      {R"([1, "x", 0, "y"])", {1.0f, 0.0f, 0.0f, 1.0f}},
      {"[1, 0.5]", kDefaultTextColour},
      {"[255, -3, 2, 7]", {1.0f, 0.0f, 1.0f, 1.0f}},  // out-of-range channels clamped
      {"16711680", kDefaultTextColour},
      {R"({"r": 1})", kDefaultTextColour},
      {"null", kDefaultTextColour},
  };
  for (const auto& c : cases) {
    const std::string text = c.json_text;
    const json value = text.empty() ? json() : json::parse(text);
    // A null pointer stands for a missing value, which is a different input from the JSON null in
    // the last row, though both give the default.
    EXPECT_EQ(color_from_json(text.empty() ? nullptr : &value), c.want) << c.json_text;
  }
}

TEST(BlockJson, RoundTripsEveryStyleAndBlockKind) {
  TextStyle s = bold();
  s.italic = s.underline = s.strikethrough = s.error = true;
  // Colours are written as six hex digits, so only channels that fit 8 bits and an alpha of 1 come
  // back equal. A channel of 0.5 would return as 127 / 255.
  s.color = Colour{1, 0, 0, 1};
  s.bg_color = Colour{0, 0, 1, 1};
  s.font_id = "inter";
  s.font_size = 20;
  // The closing empty paragraph survives because it holds one empty span; with no spans at all the
  // reader would drop it.
  const std::vector<TextBlock> blocks{para({styled("a", s), plain("b\nc")}), bullets({item("x", 3), item("y")}),
                                      numbers({item("n", 1)}), para("")};
  EXPECT_EQ(blocks_from_json(blocks_to_json_array(blocks)), blocks);
}

}  // namespace
