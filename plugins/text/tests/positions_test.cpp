#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/positions.hpp"
#include "tarvel/plugins/text/range_edits.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
namespace ym = tarvel::core::yrs_map;
using Blocks = std::vector<TextBlock>;

const std::string kGrin = "\xF0\x9F\x98\x80";                                           // U+1F600
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                          // regional indicators

TEST(LineColumn, OffsetsOfParagraphsAndItems) {
  const Blocks blocks{para("abc"), bullets({item("d" + kGrin + "e")})};
  // "abc\n• d😀e": the item's text starts at 8.
  struct Case {
    std::uint64_t offset;
    tarvel::core::LineColumn expected;
  };
  const Case cases[] = {
      {0, {0, 0}}, {3, {0, 3}},   // the end of a three-letter paragraph is column 3
      {4, {1, 0}}, {6, {1, 0}},   // inside the marker
      {9, {1, 1}}, {13, {1, 3}},  // after the emoji: two units
      {11, {1, 1}},               // inside the emoji: down to its start
      {14, {1, 4}}, {99, {1, 4}},  // past the text: the last line's length
  };
  for (const auto& c : cases) EXPECT_EQ(offset_to_line_column(blocks, c.offset), c.expected) << c.offset;
  EXPECT_EQ(offset_to_line_column(Blocks{}, 5), (tarvel::core::LineColumn{0, 0}));
}

TEST(LineColumn, ColumnsBackToOffsets) {
  const Blocks blocks{para("abc"), bullets({item("d" + kGrin + "e")})};
  struct Case {
    std::uint32_t line, column;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 3, 3}, {0, 9, 3},     // past the line's length: its end
      {1, 0, 8}, {1, 1, 9}, {1, 2, 9},     // inside the surrogate pair: the character's start
      {1, 3, 13}, {1, 4, 14}, {2, 0, 14},  // past the last line: the text's length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_column_to_offset(blocks, c.line, c.column), c.offset) << c.line << ":" << c.column;
  }
}

// The board document holding the same blocks as its structural text.
struct DocumentText {
  tarvel::crdt::Doc doc{7};
  tarvel::crdt::XmlFragmentRef content;

  explicit DocumentText(const Blocks& blocks) {
    auto txn = doc.try_transact();
    content = doc.get_or_insert_map("entities").insert_xml_fragment(*txn, "instance");
    const nlohmann::json json = blocks_to_json_array(blocks);
    auto parsed = ym::parse_text_blocks_json(&json);
    EXPECT_TRUE(parsed);
    for (std::uint32_t i = 0; i < parsed->size(); ++i) EXPECT_TRUE(ym::insert_text_block(*txn, content, i, (*parsed)[i]));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    auto blocks = ym::read_text_blocks(doc.read(), content);
    if (!blocks) return out;
    for (const auto& block : *blocks) {
      std::string text;
      for (const auto& span : block.spans) text += span.text;
      out.push_back(text);
    }
    return out;
  }
};

std::vector<std::string> unit_texts(const Blocks& blocks) {
  const FlatText flat = flatten_blocks(blocks);
  std::vector<std::string> out;
  for (const auto& u : flat.units) out.push_back(flat.text.substr(u.content_start, u.end - u.content_start));
  return out;
}

TEST(LineColumn, AgreesWithTheDocumentModelOnEmojiText) {
  const Blocks blocks{para("a" + kGrin + "b"), bullets({item(kFamily + " x", 1), item(kFlag + "\xC3\xA9")}),
                      numbers({item("1" + kGrin), item("")}), para(kGrin)};
  const FlatText flat = flatten_blocks(blocks);
  for (std::uint64_t offset = 0; offset <= flat.text.size(); ++offset) {
    if (offset < flat.text.size() && (static_cast<unsigned char>(flat.text[offset]) & 0xC0) == 0x80) continue;
    const tarvel::core::LineColumn lc = offset_to_line_column(blocks, offset);
    DocumentText doc(blocks);
    // The document takes the column as a position of the same block...
    const ym::TextPosition position{lc.line, lc.column, true};
    auto relative = ym::make_relative_text_position(doc.doc.read(), doc.content, position);
    ASSERT_TRUE(relative) << offset;
    EXPECT_EQ(ym::resolve_relative_text_position(doc.doc.read(), doc.content, *relative), position);
    // ...at the same byte of its text...
    const auto& unit = flat.units[lc.line];
    const std::uint64_t in_text = offset < unit.content_start ? 0 : offset - unit.content_start;
    const auto texts = doc.texts();
    EXPECT_EQ(ym::utf16_offset_to_byte(texts[lc.line], lc.column), in_text) << offset;
    EXPECT_EQ(line_column_to_offset(blocks, lc.line, lc.column), unit.content_start + in_text);
    // ...and text typed there lands where typing in the box puts it.
    {
      auto txn = doc.doc.try_transact();
      ym::fragment_block_at(*txn, doc.content, lc.line)->text.insert(*txn, lc.column, "Z");
    }
    EXPECT_EQ(doc.texts(), unit_texts(replace_text_keep_styles(blocks, offset, 0, "Z").blocks)) << offset;
  }
}

TEST(CaretSteps, StepOverGraphemesAndMarkers) {
  tarvel::utils::text::Segmenter segmenter;
  std::vector<ListItem> many;
  for (int i = 0; i < 12; ++i) many.push_back(item("x"));
  many.push_back(item(kFamily));
  const Blocks blocks{para("a" + kFlag), numbers(many), bullets({item("b")}), para("1. c")};
  const FlatText flat = flatten_blocks(blocks);
  // Walk right through the whole text, then left back; every stop is recorded.
  std::vector<std::uint64_t> right{0};
  for (TextPosition p{0, true}; p.offset < flat.text.size();) {
    p = next_caret_offset(flat, p, segmenter);
    EXPECT_FALSE(p.downstream);
    right.push_back(p.offset);
  }
  std::vector<std::uint64_t> left{flat.text.size()};
  for (std::uint64_t p = flat.text.size(); p > 0;) {
    const TextPosition q = prev_caret_offset(flat, p, segmenter);
    EXPECT_TRUE(q.downstream);
    ASSERT_LT(q.offset, p);
    p = q.offset;
    left.push_back(p);
  }
  // No stop inside a marker, a flag or the family emoji; "1. " of the last paragraph is text.
  auto find = [&](std::string_view s, std::size_t from = 0) { return flat.text.find(s, from); };
  for (const auto& unit : flat.units) {
    for (std::uint64_t o = unit.start + 1; o < unit.content_start; ++o) {
      EXPECT_EQ(std::count(right.begin(), right.end(), o), 0) << o;
      EXPECT_EQ(std::count(left.begin(), left.end(), o), 0) << o;
    }
  }
  const auto flag = find(kFlag);
  EXPECT_EQ(std::count(right.begin(), right.end(), flag + 4), 0);
  const auto family = find(kFamily);
  for (std::uint64_t o = family + 1; o < family + kFamily.size(); ++o) EXPECT_EQ(std::count(right.begin(), right.end(), o), 0);
  const auto c_para = find("1. c");
  for (std::uint64_t o = c_para; o <= c_para + 4; ++o) {
    EXPECT_EQ(std::count(right.begin(), right.end(), o), 1) << o;
    EXPECT_EQ(std::count(left.begin(), left.end(), o), 1) << o;
  }
  // From the line feed before "10. x" right lands after its four-byte marker; left from there
  // goes back to the end of item 9.
  const auto ten = find("\n10. ");
  EXPECT_EQ(next_caret_offset(flat, {ten, true}, segmenter).offset, ten + 5);
  EXPECT_EQ(prev_caret_offset(flat, ten + 5, segmenter).offset, ten);
  const auto thirteen = find("\n13. ");
  EXPECT_EQ(next_caret_offset(flat, {thirteen, true}, segmenter).offset, thirteen + 5);
  // Just after the bullet marker at a line start, left moves to the end of the line before.
  const auto bullet = find("\n\u2022 b");
  EXPECT_EQ(prev_caret_offset(flat, bullet + 5, segmenter), (TextPosition{bullet, true}));
  // The ends stay.
  const TextPosition end{flat.text.size(), true};
  EXPECT_EQ(next_caret_offset(flat, end, segmenter), end);
  EXPECT_EQ(prev_caret_offset(flat, 0, segmenter), (TextPosition{0, true}));
}

TEST(CaretSteps, AFirstItemMarkerAtTheStart) {
  tarvel::utils::text::Segmenter segmenter;
  const FlatText flat = flatten_blocks(Blocks{bullets({item("a")})});
  EXPECT_EQ(next_caret_offset(flat, {0, true}, segmenter).offset, 4u);
  EXPECT_EQ(prev_caret_offset(flat, 4, segmenter), (TextPosition{0, true}));
}

}  // namespace
