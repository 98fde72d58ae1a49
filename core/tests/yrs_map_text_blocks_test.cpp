/*
 * Takes text blocks from JSON through parsing, insertion into an XML fragment, reading and
 * conversion back to JSON, and compares results and error messages at each end. TextDoc holds one
 * document and runs the path in two halves, write() and then read(). Some tests skip a half:
 * malformed JSON goes straight to the parser, and malformed fragments are built by hand because
 * the parser would not produce them. Tests that change a document start from a fresh one, since
 * blocks are inserted from index 0.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::Doc;
using tarvel::crdt::XmlFragmentRef;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

// Writes JSON blocks into a fresh fragment and reads them back as JSON.
struct TextDoc {
  Doc doc{7};
  // Initialised from doc, so doc has to stay declared above it; members are constructed in
  // declaration order.
  XmlFragmentRef content = doc.get_or_insert_xml_fragment("content");

  // Parsing comes before the transaction opens, so a parse error returns with the document
  // untouched. The transaction is a local and ends when write() returns, before read() looks at
  // the document.
  std::expected<void, YrsMapError> write(const json& blocks) {
    auto parsed = parse_text_blocks_json(&blocks);
    if (!parsed) return std::unexpected(parsed.error());
    auto txn = doc.try_transact();
    // The block's index in the parsed list is also its index in the fragment, which is right
    // because the fragment starts out empty.
    for (std::uint32_t i = 0; i < parsed->size(); ++i)
      if (auto ok = insert_text_block(*txn, content, i, (*parsed)[i]); !ok) return std::unexpected(ok.error());
    return {};
  }
  std::expected<json, YrsMapError> read() {
    auto blocks = read_text_blocks(doc.read(), content);
    if (!blocks) return std::unexpected(blocks.error());
    return text_blocks_to_json(*blocks);
  }
};

// The expected JSON is the normal form rather than the input: the type is spelled out, text sits
// in spans, and attributes or levels equal to the default are left out.
TEST(TextBlocksJson, RoundTripsThroughTheDocument) {
  // Pairs of input and expected output. In the joining case the numbered lists starting at 3 and 9
  // come back as one list with start 3, so the 9 is dropped, while the item's own id "i2"
  // survives. The two bullet lists stay apart because a paragraph lies between them.
  const std::pair<const char*, const char*> cases[] = {
      // missing "type" filled in, "text" shorthand written out
      {R"([{"text": "x", "align": "center"}])", R"([{"align": "center", "type": "paragraph", "spans": [{"text": "x"}]}])"},
      {R"([])", R"([{"type": "paragraph", "spans": [{"text": ""}]}])"},
      {R"([{"type": "bulletList", "collapsed": true,
            "items": [{"text": "a", "indentLevel": 2}, {"text": "b"}]}])",
       R"([{"type": "bulletList", "collapsed": true,
            "items": [{"spans": [{"text": "a"}], "indentLevel": 2}, {"spans": [{"text": "b"}]}]}])"},
      // false and null attributes are never stored
      {R"([{"spans": [{"text": "a", "bold": true}, {"text": "b", "bold": false, "italic": null}]}])",
       R"([{"type": "paragraph", "spans": [{"text": "a", "bold": true}, {"text": "b"}]}])"},
      // equal neighbours join; numbers come back as integers
      {R"([{"spans": [{"text": "a", "size": 12.0}, {"text": "b", "size": 12}, {"text": "c", "color": {"r": 1}}]}])",
       R"([{"type": "paragraph", "spans": [{"text": "ab", "size": 12}, {"text": "c", "color": {"r": 1}}]}])"},
      // adjacent lists of one kind join, keeping the first list's extra keys
      {R"([{"type": "numberedList", "start": 3, "items": [{"text": "1"}]},
           {"type": "numberedList", "start": 9, "items": [{"text": "2", "id": "i2"}]},
           {"type": "bulletList", "items": [{"text": "3"}]},
           {"type": "paragraph", "text": "p", "indentLevel": 4},
           {"type": "bulletList", "items": [{"text": "4"}]}])",
       R"([{"type": "numberedList", "start": 3, "items": [{"spans": [{"text": "1"}]}, {"id": "i2", "spans": [{"text": "2"}]}]},
           {"type": "bulletList", "items": [{"spans": [{"text": "3"}]}]},
           {"type": "paragraph", "indentLevel": 4, "spans": [{"text": "p"}]},
           {"type": "bulletList", "items": [{"spans": [{"text": "4"}]}]}])"},
      // UTF-16 offsets: text after an astral character keeps its own formatting
      {R"([{"spans": [{"text": "😀é"}, {"text": "z", "bold": true}]}])",
       R"([{"type": "paragraph", "spans": [{"text": "😀é"}, {"text": "z", "bold": true}]}])"},
      // an empty span inserts nothing
      {R"([{"spans": [{"text": "", "bold": true}, {"text": "q"}]}])",
       R"([{"type": "paragraph", "spans": [{"text": "q"}]}])"},
      // list items with negative or text levels count as 0
      {R"([{"type": "bulletList", "items": [{"text": "a", "indentLevel": -1}, {"text": "b", "indentLevel": "2"}]}])",
       R"([{"type": "bulletList", "items": [{"spans": [{"text": "a"}]}, {"spans": [{"text": "b"}]}]}])"},
  };
  for (const auto& [input, expected] : cases) {
    TextDoc t;
    ASSERT_TRUE(t.write(json::parse(input))) << input;
    auto got = t.read();
    ASSERT_TRUE(got) << input << ": " << got.error().message();
    // The plain == of nlohmann json treats 12 and 12.0 as equal, which would hide whether a number
    // came back as an integer.
    EXPECT_TRUE(json_strict_equal(*got, json::parse(expected))) << input << "\n got " << got->dump();
  }
}

// Pins the stored form, which a round trip alone cannot see. A list has no element of its own: its
// item becomes a "block" child, and keys of the list and of the item are kept in separate
// attributes so that the reader can put them back at the right level.
TEST(TextBlocksJson, DocumentFormOfABlock) {
  TextDoc t;
  ASSERT_TRUE(t.write(json::parse(R"([{"type": "bulletList", "collapsed": true,
                                        "items": [{"text": "a", "indentLevel": 2, "id": "x"}]},
                                       {"text": "p"}])")));
  auto rt = t.doc.read();
  // One list item plus one paragraph gives two children.
  ASSERT_EQ(t.content.child_count(rt), 2u);
  auto first = t.content.child(rt, 0)->as_xml_element();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag(), "block");
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  // Attribute values are strings, so indentLevel 2 is stored as "2", and the unrecognised keys
  // become JSON text. The vectors compare in order, here sorted by attribute name.
  EXPECT_EQ(first->attributes(rt), (Attrs{{"indent", "2"},
                                          {"kind", "bullet"},
                                          {"tarvel-extra", R"({"id":"x"})"},
                                          {"tarvel-group-extra", R"({"collapsed":true})"}}));
  auto second = t.content.child(rt, 1)->as_xml_element();
  // With indent 0 and no extra keys, kind is the sole attribute written.
  EXPECT_EQ(second->attributes(rt), (Attrs{{"kind", "paragraph"}}));
}

TEST(TextBlocksJson, NothingGivesOneEmptyParagraph) {
  const json null_value = nullptr;
  const json number = 5;
  // A null pointer, a JSON null and a value of the wrong type are treated alike. The cast gives
  // the braced list one element type, which a bare nullptr would prevent.
  for (const json* blocks : {static_cast<const json*>(nullptr), &null_value, &number}) {
    auto got = parse_text_blocks_json(blocks);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    // The default block holds one span with empty text, not an empty list of spans.
    EXPECT_EQ((*got)[0], (TextBlock{{TextSpan{}}, {}, {}, BlockKind::paragraph, 0}));
  }
}

// These errors come from parsing alone, with no document involved. An unknown type is refused,
// while a missing type means paragraph.
TEST(TextBlocksJson, RefusesMalformedBlocks) {
  // Pairs of input and exact message. An object for items is reported just like absent items, and
  // an indentLevel of 9 is an error although negative or text levels count as 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"([3])", "invalid structural text: text block must be an object"},
      {R"([{"type": "bulletList"}])", "invalid structural text: list missing items"},
      {R"([{"type": "numberedList", "items": {}}])", "invalid structural text: list missing items"},
      {R"([{"type": "bulletList", "items": ["a"]}])", "invalid structural text: list item must be an object"},
      {R"([{"spans": ["a"]}])", "invalid structural text: span must be an object"},
      {R"([{"type": "bulletList", "items": [{"spans": [1]}]}])", "invalid structural text: span must be an object"},
      {R"([{"type": "heading"}])", "unknown structural text node or attribute: heading"},
      {R"([{"type": "bulletList", "items": [{"indentLevel": 9}]}])", "structural text limit exceeded: indent"},
  };
  for (const auto& [input, message] : cases) {
    const json blocks = json::parse(input);
    auto got = parse_text_blocks_json(&blocks);
    ASSERT_FALSE(got) << input;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(TextBlocksJson, SpanAttributesWithoutDocumentFormAreRefusedBeforeWriting) {
  TextDoc t;
  // 9007199254740993 is 2^53 + 1, the first positive integer that a double cannot hold exactly.
  json blocks = json::array({json{{"spans", json::array({json{{"text", "a"}, {"n", 9007199254740993ULL}}})}}});
  auto got = t.write(blocks);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), YrsMapError::Kind::JsonV1);
  // No children means the refusal came before a block element was created, so a failed write
  // leaves no half-built block behind.
  EXPECT_EQ(t.content.child_count(t.doc.read()), 0u);
}

TEST(TextBlocksJson, ExtraKeysThatCannotBeEncodedAreRefused) {
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on such strings by default;
  // the encoder has to report this as an error value.
  json extra = json{{"bad", std::string("\xff")}};  // not UTF-8: no JSON text
  auto got = encode_extra_text_attributes(extra);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid structural text: cannot encode extra text attributes");
  // Two layers: the outer expected succeeded, and the inner optional is empty, meaning there is no
  // attribute to store. An empty object and a JSON null both end here.
  EXPECT_EQ(*encode_extra_text_attributes(json::object()), std::nullopt);
  EXPECT_EQ(*encode_extra_text_attributes(json(nullptr)), std::nullopt);
}

// Builds fragment children by hand to reach the reader's every check.
TEST(ReadTextBlocks, RefusesMalformedContent) {
  using Build = void (*)(tarvel::crdt::Transaction&, const XmlFragmentRef&);
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer type, which also fixes their auto
    // parameters as Transaction& and const XmlFragmentRef&.
    Build build;
    const char* message;
  };
  // The messages also pin the order of checks: the "para" element has no kind either, yet the
  // error names its tag, so the tag is looked at first.
  const Case cases[] = {
      {"empty", [](auto&, const auto&) {}, "invalid structural text: content has no blocks"},
      {"text child", [](auto& txn, const auto& f) { f.insert_text(txn, 0); },
       "unknown structural text node or attribute: non-element block"},
      {"other element",
       [](auto& txn, const auto& f) { f.insert_element(txn, 0, "para").insert_text(txn, 0); },
       "unknown structural text node or attribute: para"},
      {"no kind", [](auto& txn, const auto& f) { f.insert_element(txn, 0, "block").insert_text(txn, 0); },
       "unknown structural text node or attribute: block kind"},
      {"unknown kind",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "heading");
         b.insert_text(txn, 0);
       },
       "unknown structural text node or attribute: block kind"},
      {"kind not a string",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         // Stores a number instead of a string; the reader reports it just like an absent or
         // unknown kind.
         b.set_attribute_value(txn, "kind", Any(1.0));
         b.insert_text(txn, 0);
       },
       "unknown structural text node or attribute: block kind"},
      {"indent 9",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "bullet");
         // A readable number above the limit is an error, unlike text that does not parse as a
         // level, which counts as 0.
         b.set_attribute(txn, "indent", "9");
         b.insert_text(txn, 0);
       },
       "structural text limit exceeded: indent"},
      {"no text child",
       [](auto& txn, const auto& f) { f.insert_element(txn, 0, "block").set_attribute(txn, "kind", "paragraph"); },
       "invalid structural text: block missing XmlText child"},
      {"element child",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         b.insert_element(txn, 0, "span");
       },
       "invalid structural text: block missing XmlText child"},
      {"two children",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         b.insert_text(txn, 0);
         // The first text alone would be valid; the second child is what gets the block refused.
         b.insert_text(txn, 1);
       },
       "invalid structural text: block has multiple children"},
      {"embed",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         auto t = b.insert_text(txn, 0);
         t.insert(txn, 0, "ab");
         // Index 1 puts the embed between "a" and "b", so the reader meets it after a normal run
         // of text.
         t.insert_embed(txn, 1, Any("img"));
       },
       "unknown structural text node or attribute: inline embed"},
      {"bad extra",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         // Valid JSON, but an array: extra attributes must be an object to be merged back as keys.
         b.set_attribute(txn, "tarvel-extra", "[1]");
         b.insert_text(txn, 0);
       },
       "invalid structural text: invalid extra text attributes"},
      {"extra with trailing text",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         // Starts with a complete object, so a parser that stopped there would accept it; the
         // whole string has to be JSON.
         b.set_attribute(txn, "tarvel-group-extra", "{} x");
         b.insert_text(txn, 0);
       },
       "invalid structural text: invalid extra text attributes"},
      {"attribute without JSON form",
       [](auto& txn, const auto& f) {
         auto b = f.insert_element(txn, 0, "block");
         b.set_attribute(txn, "kind", "paragraph");
         // 1 << 60 is 1152921504606846976, far beyond 2^53, so it has no exact JSON number and the
         // read fails instead of rounding.
         b.insert_text(txn, 0).insert(txn, 0, "a", {{"n", Any(tarvel::crdt::BigInt{1LL << 60})}});
       },
       "integer 1152921504606846976 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
  };
  for (const auto& c : cases) {
    TextDoc t;
    {
      // The inner scope ends the transaction before the document is read.
      auto txn = t.doc.try_transact();
      c.build(*txn, t.content);
    }
    auto got = t.read();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

TEST(ReadTextBlocks, UnreadableIndentsCountAsZero) {
  // Here "300" gives 0 rather than the limit error that "9" gives, and a leading sign makes the
  // text unreadable, so "+3" is 0 and not 3.
  for (const char* indent : {"abc", "-1", "300", "", "+3"}) {
    TextDoc t;
    {
      auto txn = t.doc.try_transact();
      auto b = t.content.insert_element(*txn, 0, "block");
      b.set_attribute(*txn, "kind", "bullet");
      b.set_attribute(*txn, "indent", indent);
      b.insert_text(*txn, 0).insert(*txn, 0, "a");
    }
    auto blocks = read_text_blocks(t.doc.read(), t.content);
    ASSERT_TRUE(blocks) << indent;
    EXPECT_EQ((*blocks)[0].indent, 0) << indent;
  }
}

}  // namespace
