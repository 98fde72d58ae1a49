/*
 * Checks text positions given as block index, UTF-16 offset and a side, and the anchors made from
 * them that keep pointing at the same content while the document changes. A typical test writes
 * blocks, makes an anchor, edits the text locally or in another replica, and resolves the anchor
 * against the new state. The edits include deleting ranges and merging blocks, which return the
 * caret's new position. TextDoc wraps one document and its fragment; edits run in an inner scope
 * so that the transaction has ended before results are read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/relative_position.hpp"
#include "tarvel/crdt/undo_manager.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::Bytes;
using tarvel::crdt::Doc;
using tarvel::crdt::XmlFragmentRef;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

using Kind = YrsMapError::Kind;

// One crdt_text content fragment nested in a map, as in a board document.
struct TextDoc {
  Doc doc;
  // Tests that exchange updates or anchors between documents give them different client numbers,
  // because a CRDT identifies content by the client that inserted it.
  explicit TextDoc(std::uint64_t client = 7) : doc(client) {}

  // Creates the fragment on first use, in a transaction of its own, and afterwards just looks it
  // up. That is why write() calls it before opening a transaction, while tests may call it inside
  // one once blocks have been written.
  XmlFragmentRef content() {
    auto instance = doc.get_or_insert_map("entities").get(doc.read(), "instance");
    if (!instance) {
      auto txn = doc.try_transact();
      return doc.get_or_insert_map("entities").insert_xml_fragment(*txn, "instance");
    }
    return *std::get<tarvel::crdt::TypeRef>(*instance).as_xml_fragment();
  }

  // Inserts from index 0, so it expects an empty fragment. A failing ASSERT returns from this
  // helper alone; the calling test goes on with the failure recorded.
  void write(const json& blocks) {
    auto parsed = parse_text_blocks_json(&blocks);
    ASSERT_TRUE(parsed);
    auto fragment = content();
    auto txn = doc.try_transact();
    for (std::uint32_t i = 0; i < parsed->size(); ++i) ASSERT_TRUE(insert_text_block(*txn, fragment, i, (*parsed)[i]));
  }
  // Paragraphs from plain strings.
  void write_texts(const std::vector<std::string>& texts) {
    json blocks = json::array();
    for (const auto& t : texts) blocks.push_back({{"text", t}});
    write(blocks);
  }

  // A read error becomes a JSON string holding the message, so a comparison with expected blocks
  // fails and prints the reason.
  json blocks_json() {
    auto blocks = read_text_blocks(doc.read(), content());
    if (!blocks) return json(blocks.error().message());
    return text_blocks_to_json(*blocks);
  }
  // Returns bare text without formatting or block kind. The result of fragment_block_at is used
  // unchecked, so the fragment's children must all be valid blocks.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    auto fragment = content();
    for (std::uint32_t i = 0; i < fragment.child_count(doc.read()); ++i)
      out.push_back(fragment_block_at(doc.read(), fragment, i)->text.text(doc.read()));
    return out;
  }

  // Marks the test as failed and returns an empty position when the anchor cannot be made, so it
  // suits positions that must exist; tests of refusals call make_relative_text_position directly.
  RelativeTextPosition make(TextPosition p) {
    auto r = make_relative_text_position(doc.read(), content(), p);
    EXPECT_TRUE(r) << p.block << ":" << p.offset;
    return r.value_or(RelativeTextPosition{});
  }
  std::expected<TextPosition, YrsMapError> resolve(const RelativeTextPosition& r) {
    return resolve_relative_text_position(doc.read(), content(), r);
  }

  // Applies everything `other` has that this document lacks.
  void sync_from(TextDoc& other) { ASSERT_TRUE(doc.apply_update(other.doc.encode_diff(doc.state_vector()))); }
};

json spans_json(const std::vector<TextSpan>& spans) { return text_spans_to_json(spans); }

// Takes any expected type, since positions, ranges, bytes, spans and indices all fail with this
// same error kind.
bool is_unresolved(const auto& result) {
  return !result && result.error().kind() == Kind::UnresolvedTextPosition;
}

TEST(TextPositionUnits, Utf16OffsetToByte) {
  // "a", one emoji (two UTF-16 units, four bytes), "b"
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";
  struct Case {
    std::string text;
    std::uint32_t offset;
    std::optional<std::size_t> byte;
  };
  // In the emoji string, offset 1 is byte 1, offset 3 is byte 1 + 4 = 5, and offset 4 is the end,
  // byte 6. Offset 2 falls between the two halves of the surrogate pair and 5 lies past the end,
  // so both are refused. The end itself is a valid offset, even in an empty string.
  const Case cases[] = {
      {emoji, 0, 0}, {emoji, 1, 1}, {emoji, 2, std::nullopt}, {emoji, 3, 5}, {emoji, 4, 6}, {emoji, 5, std::nullopt},
      {"", 0, 0},    {"", 1, std::nullopt},
      {"\xC3\xA9z", 1, 2},      // a two-byte character is one unit
      {"\xE2\x82\xAC", 1, 3},   // so is a three-byte one
      {"\xE2\x82\xAC", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = utf16_offset_to_byte(c.text, c.offset);
    if (c.byte) {
      ASSERT_TRUE(got) << c.text << " @" << c.offset;
      EXPECT_EQ(*got, *c.byte) << c.text << " @" << c.offset;
    } else {
      ASSERT_TRUE(is_unresolved(got)) << c.text << " @" << c.offset;
      EXPECT_EQ(got.error().message(), "relative text position cannot be resolved");
    }
  }
}

// The spans hold six UTF-16 units: "ab" is 0 to 1, the emoji 2 to 3, "c" 4 and "d" 5. The empty
// italic span takes no units and does not appear in the results.
TEST(TextPositionUnits, SliceSpansKeepsAttributes) {
  const auto spans = *parse_text_spans_json(json::parse(
      R"({"spans": [{"text": "ab"}, {"text": "\ud83d\ude00c", "bold": true}, {"text": "", "italic": true}, {"text": "d"}]})"));
  struct Case {
    std::uint32_t from, to;
    const char* expected;  // spans JSON, or nullptr for a failure
  };
  // Ranges exclude their end: 1 to 4 takes "b" and the whole emoji. An end of 100 is cut back to
  // the text's length, unlike in utf16_offset_to_byte, and a reversed range is simply empty; only
  // a cut through the emoji fails.
  const Case cases[] = {
      {0, 6, R"([{"text": "ab"}, {"text": "\ud83d\ude00c", "bold": true}, {"text": "d"}])"},
      {1, 4, R"([{"text": "b"}, {"text": "\ud83d\ude00", "bold": true}])"},
      {4, 100, R"([{"text": "c", "bold": true}, {"text": "d"}])"},
      {2, 2, "[]"},
      {5, 2, "[]"},
      {3, 5, nullptr},  // starts inside the emoji
      {0, 3, nullptr},  // ends inside it
  };
  for (const auto& c : cases) {
    auto got = slice_text_spans_utf16(spans, c.from, c.to);
    if (!c.expected) {
      EXPECT_TRUE(is_unresolved(got)) << c.from << ".." << c.to;
      continue;
    }
    ASSERT_TRUE(got) << c.from << ".." << c.to;
    EXPECT_TRUE(json_strict_equal(spans_json(*got), json::parse(c.expected))) << spans_json(*got).dump();
  }
}

TEST(TextPositionBlocks, ReadSpansOfARealText) {
  TextDoc t;
  t.write_texts({"abc"});
  auto fragment = t.content();
  auto text = fragment_block_at(t.doc.read(), fragment, 0)->text;
  {
    auto txn = t.doc.try_transact();
    // Index 1 with length 1 covers just "b". The size goes in as 12.0 and is expected back as the
    // integer 12.
    text.format(*txn, 1, 1, {{"bold", Any(true)}, {"size", Any(12.0)}});
    // A peer may store false: its run stays a run of its own, without the attribute.
    text.insert(*txn, 3, "d", {{"italic", Any(false)}});
  }
  auto spans = read_text_spans(t.doc.read(), text);
  ASSERT_TRUE(spans);
  EXPECT_TRUE(json_strict_equal(spans_json(*spans),
                                json::parse(R"([{"text": "a"}, {"text": "b", "bold": true, "size": 12}, {"text": "c"}, {"text": "d"}])")))
      << spans_json(*spans).dump();
  // Attribute-free spans compare equal to those of the whole-block reader.
  EXPECT_EQ((*spans)[0], read_text_blocks(t.doc.read(), fragment)->at(0).spans[0]);

  {
    auto txn = t.doc.try_transact();
    // Binary data has no JSON form, so this one attribute makes the whole read fail.
    text.format(*txn, 0, 1, {{"blob", Any(tarvel::crdt::Binary{1, 2})}});
  }
  auto bad_value = read_text_spans(t.doc.read(), text);
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().kind(), Kind::JsonV1);

  {
    auto txn = t.doc.try_transact();
    // Formatting with null removes the attribute again, so the next failure can come only from the
    // embed.
    text.format(*txn, 0, 1, {{"blob", Any(nullptr)}});
    text.insert_embed(*txn, 2, Any("image"));
  }
  auto embed = read_text_spans(t.doc.read(), text);
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error(), YrsMapError::unknown_structural_text("inline embed"));
}

// Two kinds of refusal are kept apart: an index with no element behind it is an unresolved
// position, while an element of the wrong shape is a structural error.
TEST(TextPositionBlocks, FragmentBlockAtRefusesWhatIsNotABlock) {
  TextDoc t;
  t.write_texts({"a"});
  auto fragment = t.content();
  {
    auto txn = t.doc.try_transact();
    // Leaves the fragment with three children: a valid block, a bare text, and a block with two
    // texts.
    fragment.insert_text(*txn, 1);
    auto two = fragment.insert_element(*txn, 2, "block");
    two.insert_text(*txn, 0);
    two.insert_text(*txn, 1);
  }
  EXPECT_TRUE(fragment_block_at(t.doc.read(), fragment, 0));
  EXPECT_TRUE(is_unresolved(fragment_block_at(t.doc.read(), fragment, 1)));  // a text, not an element
  EXPECT_EQ(fragment_block_at(t.doc.read(), fragment, 2).error(),
            YrsMapError::invalid_structural_text("block has multiple children"));
  EXPECT_TRUE(is_unresolved(fragment_block_at(t.doc.read(), fragment, 3)));
}

TEST(RelativeTextPositions, RoundTripInAnUnchangedText) {
  TextDoc t;
  t.write_texts({"ab\xF0\x9F\x98\x80", "", "xyz"});
  // The first text has four units, the emoji counting as two. The cases include sides with no
  // neighbour, such as "before" at offset 0, "after" at offset 4, and both sides of the empty
  // block; these must still return the same offset and side.
  const TextPosition cases[] = {
      {0, 0, true}, {0, 0, false}, {0, 1, false}, {0, 2, true}, {0, 4, true}, {0, 4, false},
      {1, 0, true}, {1, 0, false}, {2, 3, true}, {2, 3, false}, {2, 1, true},
  };
  for (const auto& p : cases) {
    auto got = t.resolve(t.make(p));
    ASSERT_TRUE(got) << p.block << ":" << p.offset;
    EXPECT_EQ(*got, p) << p.block << ":" << p.offset << " after " << p.after;
  }
}

TEST(RelativeTextPositions, AnchorsAreTheLibrarysEncodings) {
  TextDoc t;
  t.write_texts({"ab"});
  auto fragment = t.content();
  auto r = t.make({0, 2, true});
  namespace c = tarvel::crdt;
  EXPECT_EQ(r.block_anchor, c::encode_relative_position(c::relative_position_from_index(t.doc.read(), fragment, 0)));
  // At the end of the text the anchor is scoped to the text itself.
  auto end = c::decode_relative_position(r.offset_anchor);
  ASSERT_TRUE(end);
  // At offset 2 of "ab" no character follows, so there is no item to hold on to, and type_item
  // names the text instead.
  EXPECT_FALSE(end->item);
  EXPECT_TRUE(end->type_item);
  // The side is carried by the anchor's assoc: 0 when the position leans on what follows, -1 when
  // it leans on what precedes.
  EXPECT_EQ(end->assoc, 0);
  EXPECT_EQ(c::decode_relative_position(t.make({0, 1, false}).offset_anchor)->assoc, -1);
}

TEST(RelativeTextPositions, MakeRefusesWhatIsNotThere) {
  TextDoc t;
  t.write_texts({"ab", "c"});
  // Block 2 of two does not exist, and the offsets 3 in "ab" and 2 in "c" are each one past the
  // last valid offset.
  const TextPosition cases[] = {{2, 0, true}, {0, 3, true}, {1, 2, false}};
  for (const auto& p : cases)
    EXPECT_TRUE(is_unresolved(make_relative_text_position(t.doc.read(), t.content(), p))) << p.block << ":" << p.offset;
  // One end that cannot be anchored is enough to refuse the range; here the start is fine and
  // block 5 is missing.
  auto range = make_relative_text_range(t.doc.read(), t.content(), {0, 1, true}, {5, 0, true});
  EXPECT_TRUE(is_unresolved(range));
}

TEST(RelativeTextPositions, ResolveRefusesWhatDoesNotResolve) {
  TextDoc t;
  t.write_texts({"ab", "cd"});
  const auto good = t.make({1, 1, true});
  // Nothing is synced between the two documents, so t has never seen the content of client 99.
  TextDoc other(99);
  other.write_texts({"zz"});
  const auto foreign = other.make({0, 1, true});
  // A map root has no blocks.
  namespace c = tarvel::crdt;
  // These bytes decode properly but name the map, so the refusal depends on comparing the anchor's
  // type with the fragment.
  const Bytes not_a_fragment =
      c::encode_relative_position(c::relative_position_of_type(t.doc.get_or_insert_map("entities")));
  struct Case {
    const char* name;
    RelativeTextPosition position;
  };
  // Each position replaces one anchor and keeps the other from good.
  const Case cases[] = {
      {"undecodable block anchor", {Bytes{0xFF, 0xFF}, good.offset_anchor}},
      {"empty block anchor", {Bytes{}, good.offset_anchor}},
      {"undecodable offset anchor", {good.block_anchor, Bytes{7}}},
      {"block of an unknown client", {foreign.block_anchor, good.offset_anchor}},
      {"block anchor into another type", {not_a_fragment, good.offset_anchor}},
  };
  for (const auto& c : cases) EXPECT_TRUE(is_unresolved(t.resolve(c.position))) << c.name;
  // Control: the unmodified anchors do resolve, so the refusals above come from the replaced
  // parts.
  EXPECT_TRUE(t.resolve(good));

  {
    auto txn = t.doc.try_transact();
    // Removes both blocks. The anchors still decode, but there is no block left to fall back on.
    t.content().remove_range(*txn, 0, 2);
  }
  EXPECT_TRUE(is_unresolved(t.resolve(good))) << "a fragment without blocks";
}

TEST(RelativeTextPositions, RangeResolvesStartFirst) {
  TextDoc t;
  t.write_texts({"abc", "def"});
  struct Case {
    TextPosition a, b;
  };
  const Case cases[] = {
      {{1, 2, true}, {0, 1, false}},
      {{0, 3, false}, {0, 1, true}},
      {{0, 1, true}, {1, 0, true}},
      {{1, 1, false}, {1, 1, true}},
  };
  for (const auto& c : cases) {
    auto range = make_relative_text_range(t.doc.read(), t.content(), c.a, c.b);
    ASSERT_TRUE(range);
    auto got = resolve_relative_text_range(t.doc.read(), t.content(), *range);
    ASSERT_TRUE(got);
    // Order is by block, then by offset. With equal places the first argument stays first, so the
    // last case keeps its "before" position ahead of its "after" one; each end keeps its own side
    // when the two are swapped.
    const bool a_first = c.a.block < c.b.block || (c.a.block == c.b.block && c.a.offset <= c.b.offset);
    EXPECT_EQ(got->first, a_first ? c.a : c.b);
    EXPECT_EQ(got->second, a_first ? c.b : c.a);
  }
}

TEST(BlockRefs, FollowTheirBlock) {
  TextDoc t;
  t.write_texts({"a", "b", "c", "d"});
  auto fragment = t.content();
  // With four blocks the highest index is 3; a reference is made only to a block that exists, not
  // to the end.
  EXPECT_TRUE(is_unresolved(block_ref_at(t.doc.read(), fragment, 4)));
  auto ref_b = block_ref_at(t.doc.read(), fragment, 1);
  auto ref_d = block_ref_at(t.doc.read(), fragment, 3);
  ASSERT_TRUE(ref_b && ref_d);
  // A block's reference is its id: the same bytes on every read and in every replica.
  EXPECT_EQ(*block_ref_at(t.doc.read(), fragment, 1), *ref_b);
  TextDoc replica(3);
  replica.sync_from(t);
  EXPECT_EQ(*block_ref_at(replica.doc.read(), replica.content(), 1), *ref_b);

  TextBlock fresh{{TextSpan{"new", {}}}, {}, {}, BlockKind::paragraph, 0};
  {
    auto txn = t.doc.try_transact();
    ASSERT_TRUE(insert_text_block(*txn, fragment, 0, fresh));
  }
  // The new block at index 0 moves "b" from 1 to 2. The last argument is the number of blocks,
  // which bounds the result.
  EXPECT_EQ(resolve_block_ref(t.doc.read(), *ref_b, fragment.child_count(t.doc.read())), 2u);
  {
    // The insertion also moved "d" from 3 to 4. Four blocks remain: "new", "a", "b" and "c".
    auto txn = t.doc.try_transact();
    fragment.remove_range(*txn, 4, 1);  // "d"
  }
  // The removed last block resolves to the end (index 4 of four blocks): the last block.
  EXPECT_EQ(resolve_block_ref(t.doc.read(), *ref_d, 4), 3u);
  namespace c = tarvel::crdt;
  auto end_of_fragment = c::encode_relative_position(c::relative_position_of_type(fragment));
  EXPECT_EQ(resolve_block_ref(t.doc.read(), end_of_fragment, 4), 3u);

  // With a block count of 0 there is no last block to fall back to, so even a reference to a
  // living block is refused.
  EXPECT_TRUE(is_unresolved(resolve_block_ref(t.doc.read(), *ref_b, 0)));
  EXPECT_TRUE(is_unresolved(resolve_block_ref(t.doc.read(), Bytes{0x09}, 4)));
  TextDoc other(99);
  other.write_texts({"z"});
  EXPECT_TRUE(is_unresolved(resolve_block_ref(t.doc.read(), *block_ref_at(other.doc.read(), other.content(), 0), 4)));
}

TEST(RelativeTextPositions, OffsetWhoseTextIsGoneTakesTheBlockEdge) {
  // "def" is merged away: the anchor in it no longer lies in the block its
  // block anchor now names ("ghi").
  for (bool after : {false, true}) {
    TextDoc t;
    t.write_texts({"abc", "def", "ghi"});
    // Made inside "def" after its first character, once leaning on "d" and once on "e".
    const auto caret = t.make({1, 1, after});
    {
      auto txn = t.doc.try_transact();
      ASSERT_TRUE(merge_adjacent_blocks(*txn, t.content(), 0, 1));
    }
    ASSERT_EQ(t.texts(), (std::vector<std::string>{"abcdef", "ghi"}));
    auto got = t.resolve(caret);
    ASSERT_TRUE(got);
    // Block 1 is now "ghi", which does not contain the anchored character. The side picks the
    // edge: "after" gives its end, 3, and "before" gives its start, 0.
    EXPECT_EQ(*got, (TextPosition{1, after ? 3u : 0u, after}));
  }
}

// The range runs from start up to end. What is left of the end block joins the start block with
// its formatting, and blocks in between disappear.
TEST(DeleteTextRange, CutsAndJoinsBlocks) {
  const json three = json::parse(R"([{"text": "abc"}, {"spans": [{"text": "d"}, {"text": "ef", "bold": true}]},
                                     {"spans": [{"text": "g", "italic": true}, {"text": "hi", "bold": true}]}])");
  struct Case {
    TextPosition start, end;
    const char* expected;  // blocks JSON
  };
  // From {0, 2} to {2, 1}, "ab" stays, block 1 goes, and "hi" arrives still bold. From {0, 3} to
  // {1, 0} no character is deleted, yet the two blocks are joined, giving "abcdef". Deleting
  // everything leaves one empty paragraph, not an empty fragment.
  const Case cases[] = {
      {{0, 2}, {2, 1},
       R"([{"type": "paragraph", "spans": [{"text": "ab"}, {"text": "hi", "bold": true}]}])"},
      {{1, 3}, {1, 3}, nullptr},  // empty: nothing changes
      {{1, 1}, {1, 0}, nullptr},  // reversed inside one block: nothing either
      {{0, 1}, {1, 2},
       R"([{"type": "paragraph", "spans": [{"text": "a"}, {"text": "f", "bold": true}]},
           {"type": "paragraph", "spans": [{"text": "g", "italic": true}, {"text": "hi", "bold": true}]}])"},
      {{0, 3}, {1, 0},
       R"([{"type": "paragraph", "spans": [{"text": "abcd"}, {"text": "ef", "bold": true}]},
           {"type": "paragraph", "spans": [{"text": "g", "italic": true}, {"text": "hi", "bold": true}]}])"},
      {{0, 0}, {2, 3}, R"([{"type": "paragraph", "spans": [{"text": ""}]}])"},
      {{2, 0}, {2, 2}, nullptr},  // checked below by text
  };
  for (const auto& c : cases) {
    TextDoc t;
    t.write(three);
    const json before = t.blocks_json();
    // Declared outside the scope so that the result outlives the transaction it was produced in.
    std::expected<TextPosition, YrsMapError> caret;
    {
      auto txn = t.doc.try_transact();
      caret = delete_text_range(*txn, t.content(), c.start, c.end);
    }
    ASSERT_TRUE(caret) << caret.error().message();
    // The caret stays at the start of the range and leans on what follows, also when nothing was
    // deleted.
    EXPECT_EQ(*caret, (TextPosition{c.start.block, c.start.offset, true}));
    if (c.expected) {
      EXPECT_TRUE(json_strict_equal(t.blocks_json(), json::parse(c.expected))) << t.blocks_json().dump();
    } else if (c.start.block == 2) {
      // Removing units 0 to 2 of "ghi" leaves "i" and touches no other block.
      EXPECT_EQ(t.texts(), (std::vector<std::string>{"abc", "def", "i"}));
    } else {
      EXPECT_TRUE(json_strict_equal(t.blocks_json(), before)) << t.blocks_json().dump();
    }
  }
}

TEST(DeleteTextRange, RefusesBeforeChangingAnything) {
  struct Case {
    const char* name;
    TextPosition start, end;
  };
  // Reversed blocks are refused, although a reversed range inside one block does nothing and
  // succeeds. In "x", emoji, "y" the emoji fills units 1 and 2, so offset 2 cuts the pair.
  const Case cases[] = {
      {"blocks reversed", {1, 0}, {0, 0}},
      {"start past its text", {0, 5}, {1, 0}},
      {"end past its text", {0, 1}, {1, 9}},
      {"end past its text in one block", {0, 1}, {0, 7}},
      {"end block missing", {0, 1}, {3, 0}},
      {"start block missing", {4, 0}, {4, 0}},
      {"start inside a surrogate pair", {1, 2}, {1, 3}},
      {"end inside a surrogate pair", {0, 0}, {1, 2}},
      {"end inside a pair in one block", {1, 0}, {1, 2}},
  };
  for (const auto& c : cases) {
    TextDoc t;
    t.write_texts({"abc", "x\xF0\x9F\x98\x80y", "z"});
    const auto before = t.doc.state_vector();
    std::expected<TextPosition, YrsMapError> caret;
    {
      auto txn = t.doc.try_transact();
      caret = delete_text_range(*txn, t.content(), c.start, c.end);
    }
    EXPECT_TRUE(is_unresolved(caret)) << c.name;
    // An equal state vector shows that the refused call inserted nothing.
    EXPECT_EQ(t.doc.state_vector(), before) << c.name;
  }
}

TEST(MergeAdjacentBlocks, AppendsTheSecondBlocksSpans) {
  TextDoc t;
  t.write(json::parse(R"([{"text": "zero"},
                          {"type": "bulletList", "items": [{"text": "ab", "indentLevel": 2}]},
                          {"spans": [{"text": "x", "bold": true}, {"text": "y"}]}])"));
  std::expected<TextPosition, YrsMapError> caret;
  {
    auto txn = t.doc.try_transact();
    caret = merge_adjacent_blocks(*txn, t.content(), 1, 2);
  }
  ASSERT_TRUE(caret);
  // The caret lands on the seam: "ab" was two units long, so the appended text starts at offset 2.
  // The merged block keeps the first block's kind and indent, whatever the second one was.
  EXPECT_EQ(*caret, (TextPosition{1, 2, true}));
  EXPECT_TRUE(json_strict_equal(t.blocks_json(), json::parse(R"([{"type": "paragraph", "spans": [{"text": "zero"}]},
      {"type": "bulletList", "items": [{"spans": [{"text": "ab"}, {"text": "x", "bold": true}, {"text": "y"}],
                                       "indentLevel": 2}]}])")))
      << t.blocks_json().dump();

  // Two blocks are left after the merge, so {1, 2} names a missing one. The others are not a block
  // and its direct successor. In the last pair UINT32_MAX + 1 wraps to 0, so a bare test of a + 1
  // == b would let it through.
  const std::pair<std::uint32_t, std::uint32_t> refused[] = {{0, 2}, {1, 0}, {0, 0}, {1, 2}, {UINT32_MAX, 0}};
  const auto before = t.doc.state_vector();
  for (const auto& [a, b] : refused) {
    auto txn = t.doc.try_transact();
    EXPECT_TRUE(is_unresolved(merge_adjacent_blocks(*txn, t.content(), a, b))) << a << "+" << b;
  }
  EXPECT_EQ(t.doc.state_vector(), before);
}

// Carets made in one document, edits made in another: after the exchange the
// caret still stands at the character it was made at.
TEST(RelativeTextPositions, SurviveRemoteEdits) {
  TextDoc a(1);
  a.write_texts({"hello world", "second"});
  TextDoc b(2);
  // Gives b the same items as a, so anchors made in a name content that b also knows.
  b.sync_from(a);

  struct Caret {
    TextPosition at;
    char neighbour;  // the character after the caret (after) or before it
  };
  const Caret carets[] = {
      {{0, 6, true}, 'w'}, {{0, 6, false}, ' '}, {{0, 0, true}, 'h'}, {{0, 11, false}, 'd'},
      {{1, 3, true}, 'o'}, {{1, 3, false}, 'c'},
  };
  std::vector<RelativeTextPosition> relative;
  for (const auto& c : carets) relative.push_back(a.make(c.at));

  {
    auto fragment = b.content();
    auto txn = b.doc.try_transact();
    auto first = fragment_block_at(*txn, fragment, 0)->text;
    auto second = fragment_block_at(*txn, fragment, 1)->text;
    // Edits run from the back of the text to the front so that the indices still fit the original.
    // "hello world" becomes "hello wld", then "ho wld", then ">> ho wld".
    first.remove_range(*txn, 7, 2);   // "or" right after the w
    first.remove_range(*txn, 1, 3);   // "ell"
    first.insert(*txn, 0, ">> ");
    second.remove_range(*txn, 4, 1);  // "n"
    second.remove_range(*txn, 0, 1);  // "s"
    second.insert(*txn, 1, "\xF0\x9F\x98\x80");
    TextBlock fresh{{TextSpan{"top", {}}}, {}, {}, BlockKind::paragraph, 0};
    ASSERT_TRUE(insert_text_block(*txn, fragment, 0, fresh));
  }
  a.sync_from(b);
  ASSERT_EQ(a.texts(), (std::vector<std::string>{"top", ">> ho wld", "e\xF0\x9F\x98\x80" "cod"}));

  for (TextDoc* doc : {&a, &b}) {
    for (std::size_t i = 0; i < relative.size(); ++i) {
      const auto& c = carets[i];
      auto got = doc->resolve(relative[i]);
      ASSERT_TRUE(got) << i;
      // The block inserted at the front moves both texts down by one.
      EXPECT_EQ(got->block, c.at.block + 1) << i;
      EXPECT_EQ(got->after, c.at.after) << i;
      const std::string text = doc->texts()[got->block];
      // Offsets count UTF-16 units while std::string is indexed by bytes; behind the emoji the two
      // differ.
      auto byte = utf16_offset_to_byte(text, got->offset);
      ASSERT_TRUE(byte) << i;
      // Stepping back one byte gives the whole previous character because the neighbours checked
      // here are ASCII.
      const char seen = c.at.after ? text.at(*byte) : text.at(*byte - 1);
      EXPECT_EQ(seen, c.neighbour) << i << " in \"" << text << "\" at " << got->offset;
    }
  }
}

TEST(RelativeTextPositions, ConcurrentEditsResolveAlikeOnBothSides) {
  TextDoc a(1);
  a.write_texts({"abcdef"});
  TextDoc b(2);
  b.sync_from(a);
  const auto caret = a.make({0, 3, true});  // before "d"
  {
    auto txn = a.doc.try_transact();
    auto text = fragment_block_at(*txn, a.content(), 0)->text;
    text.insert(*txn, 1, "12");
    // The two inserted characters moved "d" from index 3 to 5.
    text.remove_range(*txn, 5, 1);  // "d" itself
  }
  {
    auto txn = b.doc.try_transact();
    auto text = fragment_block_at(*txn, b.content(), 0)->text;
    text.insert(*txn, 0, "xyz");
    // With "xyz" in front the text is "xyzabcdef", which puts "ef" at 7 and 8.
    text.remove_range(*txn, 7, 2);  // "ef"
  }
  // Both directions are needed: each side has edits the other lacks, and the texts are compared
  // only after both exchanges.
  a.sync_from(b);
  b.sync_from(a);
  ASSERT_EQ(a.texts(), b.texts());
  ASSERT_EQ(a.texts()[0], "xyza12bc");
  // The character is gone: the caret stays where it was, after "c".
  EXPECT_EQ(a.resolve(caret), (TextPosition{0, 8, true}));
  EXPECT_EQ(b.resolve(caret), (TextPosition{0, 8, true}));
}

// Undoing a merge re-creates the merged block; a caret made in it before the
// merge follows the re-created text.
TEST(RelativeTextPositions, FollowContentThatUndoRestores) {
  TextDoc t;
  t.write_texts({"abc", "def"});
  tarvel::crdt::UndoManager::Options options;
  // Limits undo to transactions opened with the origin "edit", as the merge below is.
  options.tracked_origins = {"edit"};
  tarvel::crdt::UndoManager undo(t.doc, t.doc.get_or_insert_map("entities"), std::move(options));
  const auto caret = t.make({1, 1, true});  // before "e"
  {
    auto txn = t.doc.try_transact("edit");
    ASSERT_TRUE(merge_adjacent_blocks(*txn, t.content(), 0, 1));
  }
  // The block anchor's target is gone and falls back to the last block, 0. The anchored "e" is
  // gone too, so the "after" side takes the end of "abcdef", offset 6.
  EXPECT_EQ(t.resolve(caret), (TextPosition{0, 6, true}));  // the merged block's end
  // value_or(false) makes an error and an undo with nothing to revert fail alike.
  ASSERT_TRUE(undo.undo().value_or(false));
  ASSERT_EQ(t.texts(), (std::vector<std::string>{"abc", "def"}));
  // The same anchor bytes are resolved again without being remade, so they must lead from the
  // deleted content to its restored copy.
  EXPECT_EQ(t.resolve(caret), (TextPosition{1, 1, true}));
}

}  // namespace
