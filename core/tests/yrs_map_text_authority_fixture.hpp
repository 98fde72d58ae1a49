/*
 * Builds a board in memory and drives text sessions on it the way a client would. A version-two
 * base is opened with a schema, the text goes in through the mutation writer, and a bootstrap read
 * follows; only then can a session be opened. From there requests go through send(), which uses
 * the session and sequence number stored by open(). Results are read back from the document
 * itself, as blocks, plain strings or a JSON snapshot. Separate peer documents produce updates as
 * bytes, which the caller has to apply.
 */
#pragma once
// A board document holding one structural text, written by the board's own
// writer, with helpers to open a session on it and send it requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"

namespace text_fixture {

using namespace tarvel::core::yrs_map;
using tarvel::core::YrsMutation;
using tarvel::crdt::Any;
using tarvel::crdt::Bytes;
using tarvel::crdt::Doc;
using tarvel::crdt::MapRef;
using tarvel::crdt::TypeRef;
using nlohmann::json;

inline constexpr const char* kText = "text-element.content";
// The value is 4294967303, too large for 32 bits. An id cut to 32 bits would come out as 7 and
// miss the entity.
inline constexpr std::uint64_t kEntity = (std::uint64_t{1} << 32) + 7;

// Exactly one key is crdt_text, because opening a session is refused when the schema has none or
// several.
inline DocSchemaTable text_schema() {
  DocSchemaTable t;
  t.storage_modes[kText] = tarvel::core::StorageMode::crdt_text;
  t.storage_modes["sticker.reactions"] = tarvel::core::StorageMode::opaque;
  return t;
}

// The service's base: a schema-version-2 board, so text is stored structurally.
inline Bytes version_two_base() {
  Doc service(5);
  auto meta = service.get_or_insert_map("meta");
  {
    // Scoped so that the write is committed before the document is encoded.
    auto txn = service.try_transact("service").value();
    meta.insert(txn, "schema_version", Any(2.0));
  }
  return service.encode_diff({});
}

inline CanonicalDocState open_board(DocSchemaTable schema = text_schema()) {
  auto opened = open_canonical_doc(version_two_base(), 11, std::move(schema));
  EXPECT_TRUE(opened) << opened.error().message();
  return make_canonical_doc_state(std::move(*opened));
}

// The key must be present and hold a map; otherwise one of the unwrapping calls throws and the
// test fails there.
inline MapRef map_under(const tarvel::crdt::ReadTxn& txn, const MapRef& map, const std::string& key) {
  return std::get<TypeRef>(map.get(txn, key).value()).as_map().value();
}

// What a peer holding the whole board sends after `edit(txn, entities)`.
template <class Edit>
Bytes peer_update(const CanonicalDocState& state, Edit&& edit) {
  // The peer first takes over the full board, so its edits refer to items the board already knows.
  // The board's own document is left unchanged.
  Doc peer(77);
  EXPECT_TRUE(peer.apply_update(state.doc->encode_diff({})));
  {
    auto txn = peer.try_transact("peer").value();
    edit(txn, peer.get_or_insert_map("entities"));
  }
  // Measured against the board's state vector, so the bytes hold the peer's edit and not the whole
  // board again.
  return peer.encode_diff(state.doc->state_vector());
}

// The content fragment of kEntity's text, as a peer reaches it.
inline tarvel::crdt::XmlFragmentRef peer_text_content(const tarvel::crdt::ReadTxn& txn, const MapRef& entities) {
  auto entity = map_under(txn, entities, std::to_string(kEntity));
  auto instance = map_under(txn, map_under(txn, entity, "components"), kText);
  return std::get<TypeRef>(instance.get(txn, "content").value()).as_xml_fragment().value();
}

// "blocks" is the JSON form of the text.
inline void write_text(CanonicalDocState& state, std::uint64_t id, const json& blocks) {
  json component{{"type", kText}, {"width", 200}, {"blocks", blocks}};
  // The entity is created before its component is set, in one batch. Although the mutation is
  // called set_opaque, the schema marks kText as crdt_text, and content() later finds an XML
  // fragment there.
  std::vector<YrsMutation> ms{YrsMutation::create(id), YrsMutation::set_opaque(id, kText, std::move(component))};
  auto written = apply_mutations(*state.doc, ms, *state.schema);
  ASSERT_TRUE(written) << written.error().message();
}

// Paragraphs with these texts.
inline json paragraphs(const std::vector<std::string>& texts) {
  // Starts as an array so that an empty list gives [] and not null.
  json out = json::array();
  for (const auto& t : texts) out.push_back({{"text", t}});
  return out;
}

struct TextBoard {
  CanonicalDocState state = open_board();
  OpenedTextSession session;
  std::uint64_t sequence = 0;

  // No session is open after construction. Tests call open() themselves, which lets them spoil the
  // board or swap its schema first.
  explicit TextBoard(const json& blocks = paragraphs({"hello"})) {
    write_text(state, kEntity, blocks);
    auto first = full_changed_entities(state, ReadMode::Bootstrap);
    EXPECT_TRUE(first) << first.error().message();
  }

  MapRef entities() { return state.doc->get_or_insert_map("entities"); }
  // Walks down from the root on each call, so a handle is never kept from before an edit that
  // replaced the instance.
  MapRef instance() {
    auto txn = state.doc->read();
    return map_under(txn, map_under(txn, map_under(txn, entities(), std::to_string(kEntity)), "components"), kText);
  }
  tarvel::crdt::XmlFragmentRef content() {
    auto txn = state.doc->read();
    return std::get<TypeRef>(instance().get(txn, "content").value()).as_xml_fragment().value();
  }

  // The default is a caret at the start of the first block. The sequence restarts because send()
  // counts per session, so the first request is number 1 again.
  void open(TextPosition anchor = {0, 0, true}, TextPosition head = {0, 0, true}) {
    auto opened = open_text_session(state, kEntity, anchor, head);
    ASSERT_TRUE(opened) << opened.error().message();
    session = *opened;
    sequence = 0;
  }

  // Fails softly: the failure is recorded and an empty range returned, so the test carries on.
  // block(), resolve(), blocks() and snapshot() work the same way.
  RelativeTextRange range(TextPosition a, TextPosition b) {
    auto r = make_relative_text_range(state.doc->read(), content(), a, b);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : RelativeTextRange{};
  }
  RelativeTextRange caret(std::uint32_t block, std::uint32_t offset) {
    return range({block, offset, true}, {block, offset, true});
  }
  BlockRef block(std::uint32_t index) {
    auto r = block_ref_at(state.doc->read(), content(), index);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : BlockRef{};
  }
  TextPosition resolve(const RelativeTextPosition& p) {
    auto r = resolve_relative_text_position(state.doc->read(), content(), p);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : TextPosition{};
  }

  // Numbered like the board session numbers them: the next sequence after a success.
  std::expected<TextEditResult, TextEditFailure> send(const TextRequest& request) {
    // The count moves only on success. After two accepted requests the next is sent as 3, and if
    // that is refused, the following one is 3 again.
    auto r = apply_local_text_update(state, session.session_key, session.epoch, sequence + 1, request);
    if (r) ++sequence;
    return r;
  }

  std::vector<TextBlock> blocks() {
    auto r = read_text_blocks(state.doc->read(), content());
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<TextBlock>{};
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& b : blocks()) {
      std::string t;
      // Spans are joined, so a block split by formatting still reads as one string. Use blocks()
      // to check attributes.
      for (const auto& s : b.spans) t += s.text;
      out.push_back(std::move(t));
    }
    return out;
  }
  json snapshot() {
    auto s = read_entities_snapshot(*state.doc);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : json();
  }
  // Asks the state and not the stored copy, so it turns false once the state no longer holds the
  // session.
  bool open_now() { return text_session_get(state, session.session_key) != nullptr; }
};

inline InsertTextRequest insert(RelativeTextRange range, std::string text, json attributes = json::object()) {
  // The fields are filled by position, and their order differs from the parameters: attributes
  // come before the range and the text.
  return InsertTextRequest{0, std::move(attributes), std::move(range), std::move(text)};
}

}  // namespace text_fixture
