// The re-reading snapshot reader against the full reader: after every kind
// of change the next read must give the same snapshot, or the same error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::Doc;
using tarvel::crdt::MapRef;
using tarvel::crdt::Transaction;
using tarvel::crdt::TypeRef;
using tarvel::crdt::XmlTextRef;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

// The key must already hold a nested map. The lookup result is dereferenced unchecked, and
// std::get throws if the value is anything but a shared type.
MapRef under(Transaction& txn, const MapRef& map, const char* key) {
  return std::get<TypeRef>(*map.get(txn, key)).as_map().value();
}

// Inserting over an existing key replaces its value, which is how the "11" case turns a plain
// number into a proper entity. The components map starts empty, so lww() can add to it.
MapRef entity(Transaction& txn, const MapRef& root, const char* key, bool alive = true) {
  auto e = root.insert_map(txn, key);
  e.insert(txn, "alive", Any(alive));
  e.insert_map(txn, "components");
  return e;
}
// Needs the components map that entity() creates. It is fetched through under(), which cannot cope
// with a missing key.
void lww(Transaction& txn, const MapRef& entity, const char* key, double x) {
  auto i = under(txn, entity, "components").insert_map(txn, key);
  i.insert(txn, "alive", Any(true));
  i.insert(txn, "mode", Any("field_lww"));
  i.insert_map(txn, "fields").insert(txn, "x", Any(x));
}

// Member order matters: root is initialised from doc, so doc must be declared first.
struct Board {
  std::shared_ptr<Doc> doc = std::make_shared<Doc>(3);
  MapRef root = doc->get_or_insert_map("entities");
  XmlTextRef text;

  // "7" with a transform, "9" with structural text "hello", "10" dead.
  Board() {
    // One transaction spans the whole constructor, so the setup is committed as a unit before a
    // reader can look at the board.
    auto txn = doc->try_transact("setup").value();
    lww(txn, entity(txn, root, "7"), "transform", 1);
    auto nine = entity(txn, root, "9");
    auto i = under(txn, nine, "components").insert_map(txn, "text");
    i.insert(txn, "alive", Any(true));
    i.insert(txn, "mode", Any("crdt_text"));
    i.insert(txn, "content_version", Any(1.0));
    i.insert_map(txn, "fields");
    // The nesting is fragment, then one "block" element, then one text node. The remote test walks
    // the same path by taking child 0 at each level.
    auto block = i.insert_xml_fragment(txn, "content").insert_element(txn, 0, "block");
    block.set_attribute(txn, "kind", "paragraph");
    // Kept as a member so that steps can edit the text without walking down from the root.
    text = block.insert_text(txn, 0);
    text.insert(txn, 0, "hello", {});
    entity(txn, root, "10", false);
  }
};

using Change = std::function<void(Transaction&, Board&)>;

struct Case {
  const char* name;
  std::vector<Change> steps;  // each in its own transaction, each followed by a read
};

// The same reader has to be passed for each read of a board, because what it carries over from
// earlier reads is what is being tested. The full read starts from the document each time and
// serves as the reference.
void expect_same(EntitiesSnapshotReader& reader, Doc& doc, const std::string& where) {
  auto full = read_entities_snapshot(doc);
  auto fast = reader.read();
  // Stops here on a mismatch, since the branches below use the value or the error of both results.
  ASSERT_EQ(full.has_value(), fast.has_value()) << where;
  if (full) {
    EXPECT_TRUE(json_strict_equal(fast->to_json(), *full)) << where << "\n" << fast->to_json() << "\n" << *full;
  } else {
    EXPECT_EQ(fast.error().message(), full.error().message()) << where;
  }
}

TEST(EntitiesSnapshotReader, EqualsTheFullReadAfterEveryChange) {
  // Cases with two steps check the way back as well: after an error or a death, the second read
  // must agree again. "007" and "7" stand for the same id, as do "010" and "10". The typing case
  // goes from "hello" to "hello!" and then to "llo!".
  const std::vector<Case> cases = {
      {"field set", {[](auto& txn, Board& b) {
         under(txn, under(txn, under(txn, b.root, "7"), "components"), "transform")
             .insert(txn, "x", Any(2.0));
       }}},
      {"text typed and deleted",
       {[](auto& txn, Board& b) { b.text.insert(txn, 5, "!", {}); },
        [](auto& txn, Board& b) { b.text.remove_range(txn, 0, 2); }}},
      {"entity killed then revived",
       {[](auto& txn, Board& b) { under(txn, b.root, "7").insert(txn, "alive", Any(false)); },
        [](auto& txn, Board& b) { under(txn, b.root, "7").insert(txn, "alive", Any(true)); }}},
      {"dead entity revived", {[](auto& txn, Board& b) { under(txn, b.root, "10").insert(txn, "alive", Any(true)); }}},
      {"entity created", {[](auto& txn, Board& b) { lww(txn, entity(txn, b.root, "8"), "transform", 3); }}},
      {"component killed",
       {[](auto& txn, Board& b) {
         under(txn, under(txn, under(txn, b.root, "7"), "components"), "transform")
             .insert(txn, "alive", Any(false));
       }}},
      {"root key removed", {[](auto& txn, Board& b) { b.root.remove(txn, "7"); }}},
      {"a second key for a live id, then dead",
       {[](auto& txn, Board& b) { entity(txn, b.root, "007"); },
        [](auto& txn, Board& b) { under(txn, b.root, "007").insert(txn, "alive", Any(false)); }}},
      {"a second key for a dead id", {[](auto& txn, Board& b) { entity(txn, b.root, "010"); }}},
      {"broken entity, then repaired",
       {[](auto& txn, Board& b) { b.root.insert(txn, "11", Any(1.0)); },
        [](auto& txn, Board& b) { entity(txn, b.root, "11"); }}},
      {"broken instance, then repaired",
       {[](auto& txn, Board& b) {
         // Only "mode" goes. The instance stays in place with its other keys, so the next step can
         // repair it by writing that one key back.
         under(txn, under(txn, under(txn, b.root, "7"), "components"), "transform").remove(txn, "mode");
       },
        [](auto& txn, Board& b) {
          under(txn, under(txn, under(txn, b.root, "7"), "components"), "transform")
              .insert(txn, "mode", Any("field_lww"));
        }}},
      {"key that is no id", {[](auto& txn, Board& b) { entity(txn, b.root, "x"); }}},
  };
  for (const auto& c : cases) {
    Board board;
    // The reader is made before the edits and read once, so each step is met by a reader that
    // already holds an earlier result.
    EntitiesSnapshotReader reader(board.doc);
    expect_same(reader, *board.doc, std::string(c.name) + ": first read");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      {
        // The inner scope ends the transaction, so the edit is committed before expect_same()
        // reads.
        auto txn = board.doc->try_transact("edit").value();
        c.steps[i](txn, board);
      }
      expect_same(reader, *board.doc, std::string(c.name) + ": step " + std::to_string(i));
    }
  }
}

TEST(EntitiesSnapshotReader, RemoteChangesAndUntouchedEntitiesAreShared) {
  Board board;
  Doc peer(4);
  // An empty state vector asks for the whole document, so the peer starts with the board's own
  // items and can edit the same text node.
  ASSERT_TRUE(peer.apply_update(board.doc->encode_diff({})));
  EntitiesSnapshotReader reader(board.doc);
  auto first = reader.read();
  ASSERT_TRUE(first);

  // Nothing changed: the same entities, not copies.
  auto again = reader.read();
  ASSERT_TRUE(again);
  // Two and not three: "10" is dead and does not appear in the snapshot.
  ASSERT_EQ(again->entities().size(), 2u);
  EXPECT_EQ(again->entities()[0].object, first->entities()[0].object);
  EXPECT_EQ(again->entities()[1].object, first->entities()[1].object);

  // A remote delete adds no new items, yet the text changed.
  {
    auto peer_root = peer.get_or_insert_map("entities");
    auto txn = peer.try_transact("peer").value();
    auto content = std::get<TypeRef>(*under(txn, under(txn, under(txn, peer_root, "9"), "components"), "text")
                                           .get(txn, "content"))
                       .as_xml_fragment()
                       .value();
    auto block = content.children(txn).at(0).as_xml_element().value();
    block.children(txn).at(0).as_xml_text().value().remove_range(txn, 1, 3);
  }
  // Only what the board lacks is sent. The peer inserted nothing, so the state vectors show no
  // difference and the news is carried by the deletions alone.
  ASSERT_TRUE(board.doc->apply_update(peer.encode_diff(board.doc->state_vector()), "remote"));
  auto after = reader.read();
  ASSERT_TRUE(after);
  auto full = read_entities_snapshot(*board.doc);
  ASSERT_TRUE(full);
  EXPECT_TRUE(json_strict_equal(after->to_json(), *full));
  // Guards against a reader that takes the unchanged state vector as proof that nothing happened
  // and hands back its old snapshot.
  EXPECT_FALSE(*after == *first);
  EXPECT_EQ(after->entities()[0].object, first->entities()[0].object);  // "7" untouched
}

// Unlike Board, this document never gets an "entities" map, so both readers must fail, and with
// the same message.
TEST(EntitiesSnapshotReader, NoEntitiesRoot) {
  auto doc = std::make_shared<Doc>(3);
  EntitiesSnapshotReader reader(doc);
  auto r = reader.read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), read_entities_snapshot(*doc).error().message());
}

}  // namespace
