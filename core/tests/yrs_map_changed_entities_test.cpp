/*
 * Edits to a CRDT document pass through a deep observer into a change collector, and the reads
 * under test turn the collected changes into world commands while keeping a projection cache in
 * step. The usual order is to open a document, run a first full read that fills the cache, commit
 * an edit, then read again and compare. Transactions live in short scopes, because the observer
 * reports an edit only once its transaction has ended. Several tests apply one edit to two or
 * three equal states and hold the in-place read, or the vouched write, to the result of the
 * whole-document one. The last tests cover path conflicts, seeded random boards and tables with
 * cells left out of the read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "canonical_doc_fixture.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using namespace canonical_fixture;
using tarvel::core::StorageMode;
using tarvel::core::WorldCommand;
using tarvel::crdt::TypeRef;

using P = HistoryPath;

// Only "text" gets an entry, as a structural text. That entry is what turns a change anywhere
// below the text into a path of the whole component, while "transform", which has no entry here,
// still reports single fields.
DocSchemaTable text_schema() {
  DocSchemaTable schema;
  schema.storage_modes.emplace("text", StorageMode::crdt_text);
  return schema;
}

// Entity 7 with a field_lww "transform" {x} and a structural text "text".
void seed(Transaction& t, const MapRef& root) {
  // The maps are filled from the outside in: each insert_map returns the nested map that the next
  // lines write to, so a parent has to be in the document before its children.
  auto e = root.insert_map(t, "7");
  e.insert(t, "alive", Any(true));
  auto comps = e.insert_map(t, "components");
  auto tr = comps.insert_map(t, "transform");
  tr.insert(t, "alive", Any(true));
  tr.insert(t, "mode", Any("field_lww"));
  tr.insert_map(t, "fields").insert(t, "x", Any(1.0));
  auto tx = comps.insert_map(t, "text");
  tx.insert(t, "alive", Any(true));
  tx.insert(t, "mode", Any("crdt_text"));
  tx.insert(t, "content_version", Any(1.0));
  tx.insert_map(t, "fields").insert(t, "width", Any(10.0));
  // The edit cases reach this text as child 0 of the content and then child 0 of that block, so
  // both positions must stay 0. Inserting "!" at offset 1 there turns "hi" into "h!i".
  auto block = tx.insert_xml_fragment(t, "content").insert_element(t, 0, "block");
  block.set_attribute(t, "kind", "paragraph");
  block.insert_text(t, 0).insert(t, 0, "hi");
}

MapRef comps7(Transaction& t, const MapRef& root) { return child_map(t, child_map(t, root, "7"), "components"); }

// Each row makes one edit on a freshly seeded document and compares everything the observer
// collected with the row. The sets are compared for equality, so a path reported too many fails
// just like a missing one.
TEST(EntitiesObserver, RecordsEntitiesAndTouchedPaths) {
  struct Case {
    const char* name;
    std::function<void(Transaction&, const MapRef&)> edit;
    // The narrowest places the edit touched, as the observer should name them: a field, a
    // component or the whole entity. Setting x of the transform gives the field path, while
    // setting the transform's own "alive" gives the component path.
    HistoryPaths paths;
    std::set<std::uint64_t> ids;
    // Stays false for the whole table: even a key that is no id does not make the observer ask for
    // the whole document to be read again.
    bool full = false;
  };
  const Case cases[] = {
      {"set a field",
       [](Transaction& t, const MapRef& r) {
         child_map(t, child_map(t, comps7(t, r), "transform"), "fields").insert(t, "x", Any(2.0));
       },
       {P::field_path(7, "transform", "x")},
       {7}},
      {"type into a text",
       [](Transaction& t, const MapRef& r) {
         auto content = std::get<TypeRef>(*child_map(t, comps7(t, r), "text").get(t, "content")).as_xml_fragment();
         content->child(t, 0)->as_xml_element()->child(t, 0)->as_xml_text()->insert(t, 1, "!");
       },
       {P::component_path(7, "text")},
       {7}},
      {"a text's box field counts as the whole text",
       [](Transaction& t, const MapRef& r) {
         child_map(t, child_map(t, comps7(t, r), "text"), "fields").insert(t, "width", Any(5.0));
       },
       {P::component_path(7, "text")},
       {7}},
      {"a text's block kind",
       [](Transaction& t, const MapRef& r) {
         auto content = std::get<TypeRef>(*child_map(t, comps7(t, r), "text").get(t, "content")).as_xml_fragment();
         content->child(t, 0)->as_xml_element()->set_attribute(t, "kind", "bullet");
       },
       {P::component_path(7, "text")},
       {7}},
      {"instance key",
       [](Transaction& t, const MapRef& r) { child_map(t, comps7(t, r), "transform").insert(t, "alive", Any(false)); },
       {P::component_path(7, "transform")},
       {7}},
      {"new component",
       [](Transaction& t, const MapRef& r) { comps7(t, r).insert_map(t, "shape"); },
       {P::component_path(7, "shape")},
       {7}},
      {"entity key",
       [](Transaction& t, const MapRef& r) { child_map(t, r, "7").insert(t, "alive", Any(false)); },
       {P::entity_path(7)},
       {7}},
      {"new entity", [](Transaction& t, const MapRef& r) { r.insert_map(t, "9"); }, {P::entity_path(9)}, {9}},
      {"other shape under a component",
       [](Transaction& t, const MapRef& r) {
         // The edit creates a map and a value inside it, yet one path comes out. It ends at the
         // first key below "fields", here "deep", and the inner key "a" is not named.
         child_map(t, child_map(t, comps7(t, r), "transform"), "fields").insert_map(t, "deep").insert(t, "a", Any(1.0));
       },
       {P::field_path(7, "transform", "deep")},
       {7}},
      // Nothing reads a key that is no id: nothing to read again.
      {"root key that is not an id", [](Transaction& t, const MapRef& r) { r.insert(t, "abc", Any(1.0)); }, {}, {},
       false},
      {"entity key that is not an id", [](Transaction& t, const MapRef& r) { r.insert_map(t, "x1").insert(t, "a", Any(1.0)); },
       {}, {}, false},
      {"a second name of an id", [](Transaction& t, const MapRef& r) { r.insert_map(t, "07").insert(t, "a", Any(1.0)); },
       {}, {}, false},
  };
  for (const auto& c : cases) {
    // A new document for each row keeps one edit's leftovers, such as a killed transform, from
    // changing what the next row finds.
    Doc doc(1);
    auto root = doc.get_or_insert_map("entities");
    {
      auto t = doc.try_transact().value();
      seed(t, root);
    }
    // Collector and observer come after the seed transaction has closed. Attached earlier, the
    // observer would also report the creation of entity 7, and every expected set would be too
    // small.
    LockedChangeCollector collector;
    const DocSchemaTable schema = text_schema();
    doc.observe_deep(root, [&](const Transaction&, const std::vector<tarvel::crdt::Event>& events) {
      entities_change_observer(collector, schema, events);
    });
    {
      // The braces end the transaction, and with it the observer runs. The expectations below
      // would look at an empty collector if the transaction were still open.
      auto t = doc.try_transact().value();
      c.edit(t, root);
    }
    EXPECT_EQ(collector.data.touched_paths, c.paths) << c.name;
    EXPECT_EQ(collector.data.changed_ids, c.ids) << c.name;
    EXPECT_EQ(collector.data.full_reread, c.full) << c.name;
  }
}

// Gives each test one state opened from an empty document, with helpers that write to it. A helper
// opens its own transaction and ends it on return, so two calls are two commits, and a read may
// follow directly.
class ChangedEntitiesRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state is opened from encoded bytes, the same way the other tests open a filled document:
    // the diff against an empty state vector is the document's whole content. The empty schema
    // table leaves each component's mode to what the document itself says.
    Doc empty(2);
    state = make_canonical_doc_state(open_canonical_doc(empty.encode_diff({}), 11, DocSchemaTable{}).value());
  }
  // Local edits as the board session would write them.
  void spawn(std::uint64_t id, double x) { apply_from(id, x, false); }
  // Needs an entity that is already there with a transform, because it walks down to the existing
  // "fields" map and sets one key. For a new id use spawn, which writes the whole entity.
  void set_x(std::uint64_t id, double x) { apply_from(id, x, true); }
  void apply_from(std::uint64_t id, double x, bool exists) {
    auto t = state.doc->try_transact("tarvel:local").value();
    auto root = state.doc->get_or_insert_map("entities");
    // An existing entity gets a single field write, which the observer can place exactly. Falling
    // through to the code below would replace the entity's whole map instead, a much wider change.
    if (exists) {
      child_map(t, child_map(t, child_map(t, child_map(t, root, key_of(id)), "components"), "transform"), "fields")
          .insert(t, "x", Any(x));
      return;
    }
    // Inserting under a key that is already taken replaces what was there. One test relies on this
    // to turn a plain number stored under an id into a real entity.
    auto e = root.insert_map(t, key_of(id));
    e.insert(t, "alive", Any(true));
    auto tr = e.insert_map(t, "components").insert_map(t, "transform");
    tr.insert(t, "alive", Any(true));
    tr.insert(t, "mode", Any("field_lww"));
    tr.insert_map(t, "fields").insert(t, "x", Any(x));
  }
  // Everything the callback writes lands in one transaction and so reaches the observer as one
  // commit. Use it for edits the other helpers cannot make, such as removing a key or marking an
  // entity dead.
  void edit(const std::function<void(Transaction&, const MapRef&)>& f) {
    auto t = state.doc->try_transact("tarvel:local").value();
    f(t, state.doc->get_or_insert_map("entities"));
  }

  // Holds the document, the collector and the cache together. Reads change it as well as edits:
  // they use up collected changes and update the cache, so the order of calls in a test is part of
  // what it checks.
  CanonicalDocState state;
};

// With no edit at all, a read has to succeed with no commands and zero counts. The mode given must
// come back unchanged in the result, and is tried for all five values named here.
TEST_F(ChangedEntitiesRead, NothingChangedGivesNothingInEveryMode) {
  for (const auto mode : {ReadMode::Bootstrap, ReadMode::Local, ReadMode::Remote, ReadMode::Undo, ReadMode::Redo}) {
    auto read = read_changed_entities(state, mode);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->commands.empty());
    EXPECT_EQ(read->entity_count, 0u);
    EXPECT_EQ(read->changed_id_count, 0u);
    EXPECT_EQ(read->mode, mode);
  }
}

TEST_F(ChangedEntitiesRead, FirstFullReadSpawnsEverythingAndFillsTheCache) {
  // The higher id is written first, while the commands are expected with the lower id first. The
  // test therefore holds the read to ascending ids, not to the order of writing.
  spawn(kBase + 2, 2);
  spawn(kBase + 1, 1);
  spawn(5, 1);  // below 2^32: cached, never a command
  auto read = full_changed_entities(state, ReadMode::Bootstrap);
  ASSERT_TRUE(read);
  // Three entities are counted but only two commands follow, since the entity with id 5 goes to
  // the cache alone. The changed count is 0 although three ids were written: a first full read
  // does not report them as changes.
  EXPECT_EQ(read->entity_count, 3u);
  EXPECT_EQ(read->changed_id_count, 0u);
  ASSERT_EQ(read->commands.size(), 2u);
  EXPECT_EQ(std::get<WorldCommand::Spawn>(read->commands[0].value).entity, kBase + 1);
  EXPECT_EQ(std::get<WorldCommand::Spawn>(read->commands[1].value).entity, kBase + 2);
  EXPECT_EQ(state.projection_cache.size(), 3u);
  // Everything the observer held was part of that read.
  auto again = read_changed_entities(state, ReadMode::Local);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->commands.empty());
}

// Lent spawns hold what copied ones hold, each component read where the cache keeps it, with or
// without the runtime's help.
TEST_F(ChangedEntitiesRead, LentSpawnsHoldTheCachesOwnComponents) {
  spawn(kBase + 2, 2);
  spawn(kBase + 1, 1);
  spawn(5, 1);
  // Encoded once, so that the copied reference and both lent variants open exactly the same
  // content and can differ only in how they read it.
  const auto bytes = state.doc->encode_diff({});
  // The reference: read with default arguments, so without helpers and with copied values. Its
  // commands are what the lent ones are compared with.
  auto copied = make_canonical_doc_state(open_canonical_doc(bytes, 11, DocSchemaTable{}).value());
  const auto want = full_changed_entities(copied, ReadMode::Bootstrap);
  ASSERT_TRUE(want.has_value());
  tarvel::utils::tasks::Runtime runtime({.worker_threads = 2});
  // The first pass runs without a runtime and the second with one. The runtime is declared outside
  // the loop and so outlives the states that are opened and read with its help.
  for (tarvel::utils::tasks::Runtime* helpers : {static_cast<tarvel::utils::tasks::Runtime*>(nullptr), &runtime}) {
    SCOPED_TRACE(helpers ? "in parts" : "plain");
    auto lent = make_canonical_doc_state(open_canonical_doc(bytes, 11, DocSchemaTable{}, helpers).value());
    const auto got = full_changed_entities(lent, ReadMode::Bootstrap, helpers, SpawnValues::Lent);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->commands.size(), want->commands.size());
    for (std::size_t i = 0; i < got->commands.size(); ++i) {
      const auto& g = std::get<WorldCommand::Spawn>(got->commands[i].value);
      const auto& w = std::get<WorldCommand::Spawn>(want->commands[i].value);
      EXPECT_EQ(g.entity, w.entity);
      ASSERT_EQ(g.components.size(), w.components.size());
      // Walks the cached components beside those of the command. The two must come in the same
      // order, or the address comparison below would pair different components.
      auto cached = lent.projection_cache.at(g.entity).begin();
      for (std::size_t k = 0; k < g.components.size(); ++k, ++cached) {
        EXPECT_EQ(g.components[k], w.components[k]);
        // Compares addresses, not values: a lent component is the very object in the cache. Such a
        // command must therefore be used before its cache entry is changed or removed, since it
        // holds no copy of its own.
        EXPECT_EQ(&g.components[k].get(), &cached->second);
      }
    }
    EXPECT_EQ(lent.projection_cache.size(), copied.projection_cache.size());
  }
}

TEST_F(ChangedEntitiesRead, IncrementalReadReportsNetChanges) {
  spawn(kBase + 1, 1);
  spawn(kBase + 2, 1);
  ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));

  // Two writes to one field before a read give one SetComponent, carrying the last value: x goes
  // from 1 to 2 to 3, and only 3 is reported.
  set_x(kBase + 1, 2);
  set_x(kBase + 1, 3);
  spawn(kBase + 3, 1);  // created and killed before the read
  edit([](Transaction& t, const MapRef& r) { child_map(t, r, key_of(kBase + 3)).insert(t, "alive", Any(false)); });
  edit([](Transaction& t, const MapRef& r) { child_map(t, r, key_of(kBase + 2)).insert(t, "alive", Any(false)); });
  auto read = read_changed_entities(state, ReadMode::Local);
  ASSERT_TRUE(read);
  // The three ids are the one that was set, the one that was killed, and the one that came and
  // went between two reads. The last is counted as changed but gives no command, because the world
  // never heard of it; hence three ids and two commands.
  EXPECT_EQ(read->changed_id_count, 3u);
  EXPECT_EQ(read->entity_count, 0u);
  ASSERT_EQ(read->commands.size(), 2u);
  const auto& set = std::get<WorldCommand::SetComponent>(read->commands[0].value);
  EXPECT_EQ(set.entity, kBase + 1);
  EXPECT_EQ(set.component.get().at("x"), 3);
  EXPECT_EQ(std::get<WorldCommand::Despawn>(read->commands[1].value).entity, kBase + 2);
  // The cache has to follow the commands: the killed entity is dropped, the short-lived one is not
  // left behind, and the surviving one holds the new x. The next read compares against this state.
  EXPECT_EQ(state.projection_cache.count(kBase + 2), 0u);
  EXPECT_EQ(state.projection_cache.count(kBase + 3), 0u);
  EXPECT_EQ(state.projection_cache.at(kBase + 1).at("transform").at("x"), 3);
}

TEST_F(ChangedEntitiesRead, MissingEntityMapIsReportedGone) {
  spawn(kBase + 1, 1);
  ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
  // Here the key itself disappears, where the test above only sets "alive" to false. Both must end
  // the same way, with one Despawn and no cache entry.
  edit([](Transaction& t, const MapRef& r) { r.remove(t, key_of(kBase + 1)); });
  auto read = read_changed_entities(state, ReadMode::Remote);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->commands.size(), 1u);
  EXPECT_EQ(std::get<WorldCommand::Despawn>(read->commands[0].value).entity, kBase + 1);
  EXPECT_TRUE(state.projection_cache.empty());
}

// A key that is no id names no entity: its changes are no change of the board.
TEST_F(ChangedEntitiesRead, KeysThatAreNoIdChangeNoEntity) {
  spawn(kBase + 1, 1);
  ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
  // The map is added and removed in two commits, so the observer sees the odd key twice. Neither
  // may raise the changed count, which stays at 1 for the field set that follows.
  edit([](Transaction& t, const MapRef& r) { r.insert_map(t, "draft"); });
  edit([](Transaction& t, const MapRef& r) { r.remove(t, "draft"); });
  set_x(kBase + 1, 4);
  auto read = read_changed_entities(state, ReadMode::Remote);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode, ReadMode::Remote);
  EXPECT_EQ(read->changed_id_count, 1u);
  ASSERT_EQ(read->commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WorldCommand::SetComponent>(read->commands[0].value));
  EXPECT_FALSE(state.collector->data.full_reread);
}

// An entry that is no entity costs that entry only: the change beside it is read, the entry
// is left out, and it is read once it becomes an entity.
TEST_F(ChangedEntitiesRead, AnEntryThatIsNoEntityCostsOnlyItself) {
  spawn(kBase + 1, 1);
  ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
  set_x(kBase + 1, 6);
  // Puts a plain number where an entity's map belongs. The read must still succeed and report x =
  // 6 for the neighbour, without caching anything for the number.
  edit([](Transaction& t, const MapRef& r) { r.insert(t, key_of(kBase + 2), Any(1.0)); });
  auto read = read_changed_entities(state, ReadMode::Remote);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->commands.size(), 1u);
  EXPECT_EQ(std::get<WorldCommand::SetComponent>(read->commands[0].value).component.get().at("x"), 6);
  EXPECT_EQ(state.projection_cache.count(kBase + 2), 0u);

  // Replaces the number with a whole entity. Since the bad entry was never cached, the next read
  // must treat this as a new entity and give a Spawn, not a SetComponent.
  spawn(kBase + 2, 2);
  auto mended = read_changed_entities(state, ReadMode::Remote);
  ASSERT_TRUE(mended) << mended.error().message();
  ASSERT_EQ(mended->commands.size(), 1u);
  EXPECT_EQ(std::get<WorldCommand::Spawn>(mended->commands[0].value).entity, kBase + 2);
}

// The open reads the entities once; the first full read takes that snapshot only while
// nothing has changed them since, a bare removal included.
TEST_F(ChangedEntitiesRead, FirstFullReadTakesTheOpenSnapshotOnlyWhileUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> edit;
    std::optional<double> x;  // none: the entity is gone
  };
  const Case cases[] = {
      {"nothing changed", [] {}, 1.0},
      {"a field set", [this] { set_x(kBase + 1, 5); }, 5.0},
      {"the entity removed",
       [this] { edit([](Transaction& t, const MapRef& r) { r.remove(t, key_of(kBase + 1)); }); }, std::nullopt},
  };
  spawn(kBase + 1, 1);
  const auto base = state.doc->encode_diff({});
  for (const auto& c : cases) {
    // Reopening gives every row an unused open snapshot and an empty cache. The row's edit works
    // through the fixture's state, so it lands in the document opened here and must run after this
    // assignment.
    state = make_canonical_doc_state(open_canonical_doc(base, 12, DocSchemaTable{}).value());
    ASSERT_TRUE(state.opened_entities) << c.name;
    c.edit();
    auto read = full_changed_entities(state, ReadMode::Bootstrap);
    ASSERT_TRUE(read) << c.name;
    // The snapshot has to be gone after the first full read whether it was used or found outdated,
    // so that no later read can take old content from it.
    EXPECT_FALSE(state.opened_entities) << c.name;
    // A removed entity gives no Despawn here: the cache was still empty, so the world had nothing
    // to take back. The old snapshot would have spawned it, which is the mistake this row would
    // show.
    if (!c.x) {
      EXPECT_TRUE(read->commands.empty()) << c.name;
      EXPECT_TRUE(state.projection_cache.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(read->commands.size(), 1u) << c.name;
    EXPECT_EQ(state.projection_cache.at(kBase + 1).at("transform").at("x"), *c.x) << c.name;
  }
}

// Entities the cache holds are read only where the observer placed their changes; each edit
// must give the commands and the cache that comparing the whole document gives, and a
// refresh the same cache.
TEST(ChangedEntitiesInPlace, GivesWhatTheWholeComparisonGives) {
  using Edit = std::function<void(Transaction&, const MapRef&)>;
  const auto fields_of = [](Transaction& t, const MapRef& r, std::uint64_t id, const std::string& key) {
    return child_map(t, child_map(t, child_map(t, child_map(t, r, key_of(id)), "components"), key), "fields");
  };
  const auto comps_of = [](Transaction& t, const MapRef& r, std::uint64_t id) {
    return child_map(t, child_map(t, r, key_of(id)), "components");
  };
  struct Case {
    const char* name;
    Edit edit;
  };
  // Each edit runs in one transaction on a board with two entities, both holding a shape and a
  // transform. The rows state no expected commands, as the whole comparison supplies them.
  const Case cases[] = {
      {"one field", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 1, "shape").insert(t, "fill", Any("#00FF00")); }},
      {"a field to its own value", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 1, "shape").insert(t, "fill", Any("#111111")); }},
      {"a new field", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 1, "shape").insert(t, "stroke", Any(2.0)); }},
      {"a field removed", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 1, "shape").remove(t, "fill"); }},
      {"a field named type", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 1, "shape").insert(t, "type", Any("x")); }},
      {"fields of two components and two entities",
       [&](Transaction& t, const MapRef& r) {
         // Two components of one entity and one of another change in the same commit, so the
         // in-place read has to keep several places apart and still give its commands in the order
         // of the whole comparison.
         fields_of(t, r, kBase + 1, "shape").insert(t, "fill", Any("#222222"));
         fields_of(t, r, kBase + 1, "transform").insert(t, "x", Any(9.0));
         fields_of(t, r, kBase + 2, "shape").insert(t, "fill", Any("#333333"));
       }},
      {"a component killed",
       [&](Transaction& t, const MapRef& r) { child_map(t, comps_of(t, r, kBase + 1), "shape").insert(t, "alive", Any(false)); }},
      {"a component removed", [&](Transaction& t, const MapRef& r) { comps_of(t, r, kBase + 2).remove(t, "shape"); }},
      {"a component replaced opaque",
       [&](Transaction& t, const MapRef& r) {
         // Inserting under "shape" replaces the field-by-field instance with one whose content is
         // a single value, "type" included. There is no "fields" map left to read in place, so the
         // component has to be taken as a whole.
         auto inst = comps_of(t, r, kBase + 1).insert_map(t, "shape");
         inst.insert(t, "alive", Any(true));
         inst.insert(t, "mode", Any("opaque"));
         inst.insert(t, "value", Any(tarvel::crdt::AnyMap{{"type", Any("shape")}, {"fill", Any("#444444")}}));
       }},
      {"a new component",
       [&](Transaction& t, const MapRef& r) {
         auto inst = comps_of(t, r, kBase + 2).insert_map(t, "z_index");
         inst.insert(t, "alive", Any(true));
         inst.insert(t, "mode", Any("field_lww"));
         inst.insert_map(t, "fields").insert(t, "z", Any(3.0));
       }},
      {"a field set then the entity killed",
       [&](Transaction& t, const MapRef& r) {
         // The narrow change comes before the wide one in the same transaction. The field write
         // must not survive as a command of its own if the whole comparison sees only that the
         // entity is gone.
         fields_of(t, r, kBase + 1, "shape").insert(t, "fill", Any("#555555"));
         child_map(t, r, key_of(kBase + 1)).insert(t, "alive", Any(false));
       }},
      // Unreadable either way: both fail alike.
      {"a field that is a map", [&](Transaction& t, const MapRef& r) { fields_of(t, r, kBase + 2, "shape").insert_map(t, "deep"); }},
  };
  const auto seed = [](Transaction& t, const MapRef& r, std::uint64_t id) {
    auto e = r.insert_map(t, key_of(id));
    e.insert(t, "alive", Any(true));
    auto comps = e.insert_map(t, "components");
    for (const char* key : {"shape", "transform"}) {
      auto inst = comps.insert_map(t, key);
      inst.insert(t, "alive", Any(true));
      inst.insert(t, "mode", Any("field_lww"));
      auto fields = inst.insert_map(t, "fields");
      // Wrapping the literal in std::string makes this a comparison of characters; two plain char
      // pointers would be compared by address. A shape gets "fill" and a transform "x". The value
      // "#111111" is the one that the row setting a field to its own value writes again.
      fields.insert(t, key == std::string("shape") ? "fill" : "x", key == std::string("shape") ? Any("#111111") : Any(1.0));
      fields.insert(t, "size", Any(24.0));
    }
  };
  for (const auto& c : cases) {
    // The three states get the same seed and the same edit but are read in three different ways.
    // Separate states are needed because a read uses up the collected changes and moves the cache
    // on.
    CanonicalDocState in_place[3];  // read, compared whole, refreshed
    for (auto& state : in_place) {
      Doc empty(2);
      state = make_canonical_doc_state(open_canonical_doc(empty.encode_diff({}), 11, DocSchemaTable{}).value());
      {
        auto t = state.doc->try_transact("tarvel:local").value();
        const auto root = state.doc->get_or_insert_map("entities");
        seed(t, root, kBase + 1);
        seed(t, root, kBase + 2);
      }
      ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap)) << c.name;
      // This transaction ends with the loop body, before any of the three reads below. The full
      // read above it has already filled the cache, so the edit is the only change left to find.
      auto t = state.doc->try_transact("tarvel:local").value();
      c.edit(t, state.doc->get_or_insert_map("entities"));
    }
    auto read = read_changed_entities(in_place[0], ReadMode::Local);
    auto whole = full_changed_entities(in_place[1], ReadMode::Local);
    auto refreshed = refresh_changed_entities(in_place[2]);
    // Where the whole comparison fails, the other two have to fail as well, and the in-place read
    // with the same text. A failed read has no commands to compare, so the row ends there.
    EXPECT_EQ(refreshed.has_value(), whole.has_value()) << c.name;
    ASSERT_EQ(read.has_value(), whole.has_value()) << c.name;
    if (!read) {
      EXPECT_EQ(read.error().text(), whole.error().text()) << c.name;
      continue;
    }
    EXPECT_EQ(read->commands, whole->commands) << c.name;
    EXPECT_EQ(in_place[0].projection_cache, in_place[1].projection_cache) << c.name;
    EXPECT_EQ(in_place[2].projection_cache, in_place[1].projection_cache) << c.name;
  }
}

// A component with a field of many values (a peer's reactions) reaches the world whole and as
// the document holds it, whatever the reading: the first one lent or copied, with or without
// the runtime's help, and every change after it, read in place or compared whole.
TEST(ChangedEntitiesHeavyFields, ReachTheWorldAsTheDocumentHoldsThem) {
  using tarvel::crdt::AnyArray;
  using tarvel::crdt::AnyMap;
  // Builds a list of `count` entries in which only entry `changed` differs. With (300, 5) the
  // sixth entry reads "x" in place of "e5" and the other 299 stay equal to those of (300, -1),
  // where no index matches and nothing is altered.
  const auto reactions = [](int count, int changed) {
    AnyArray list;
    for (int i = 0; i < count; ++i)
      list.emplace_back(AnyMap{{"emoji", Any(i == changed ? "x" : "e" + std::to_string(i))}, {"userId", Any("u" + std::to_string(i))}});
    return Any(std::move(list));
  };
  const auto fields_of = [](Transaction& t, const MapRef& r, const std::string& key) {
    return child_map(t, child_map(t, child_map(t, child_map(t, r, key_of(kBase + 1)), "components"), key), "fields");
  };
  const auto seed = [&](Transaction& t, const MapRef& r) {
    auto e = r.insert_map(t, key_of(kBase + 1));
    e.insert(t, "alive", Any(true));
    auto comps = e.insert_map(t, "components");
    auto note = comps.insert_map(t, "note");
    note.insert(t, "alive", Any(true));
    note.insert(t, "mode", Any("field_lww"));
    auto fields = note.insert_map(t, "fields");
    fields.insert(t, "color", Any("#FFFFFF"));
    fields.insert(t, "reactions", reactions(300, -1));
    auto tr = comps.insert_map(t, "transform");
    tr.insert(t, "alive", Any(true));
    tr.insert(t, "mode", Any("field_lww"));
    tr.insert_map(t, "fields").insert(t, "x", Any(1.0));
  };
  // The component as a reading of the whole document gives it.
  const auto truth = [](CanonicalDocState& state, const std::string& key) {
    // Reads the document anew and does not consult the cache, so an error in the cache cannot hide
    // itself. It looks at the first entity only, since these boards hold just one. A component
    // that is missing comes back as null JSON.
    const auto snapshot = read_entities_snapshot(*state.doc).value();
    for (const auto& c : snapshot.at("entities").at(0).at("components"))
      if (c.at("type") == key) return c;
    return nlohmann::json();
  };
  const auto open = [&](tarvel::utils::tasks::Runtime* helpers) {
    // The entity is written in a separate peer document and arrives as encoded bytes, so the state
    // under test meets the long list while opening and not through its own edits.
    Doc peer(3);
    {
      auto t = peer.try_transact("peer").value();
      seed(t, peer.get_or_insert_map("entities"));
    }
    return make_canonical_doc_state(open_canonical_doc(peer.encode_diff({}), 11, DocSchemaTable{}, helpers).value());
  };
  tarvel::utils::tasks::Runtime runtime({.worker_threads = 2});
  for (tarvel::utils::tasks::Runtime* helpers : {static_cast<tarvel::utils::tasks::Runtime*>(nullptr), &runtime}) {
    for (const SpawnValues values : {SpawnValues::Copied, SpawnValues::Lent}) {
      auto state = open(helpers);
      const auto first = full_changed_entities(state, ReadMode::Bootstrap, helpers, values);
      ASSERT_TRUE(first);
      ASSERT_EQ(first->commands.size(), 1u);
      const auto& spawn = std::get<WorldCommand::Spawn>(first->commands[0].value);
      // The components are expected in key order, "note" before "transform", and each is compared
      // with a fresh reading of the document, with all 300 entries of the list.
      ASSERT_EQ(spawn.components.size(), 2u);
      EXPECT_EQ(spawn.components[0].get(), truth(state, "note"));
      EXPECT_EQ(spawn.components[1].get(), truth(state, "transform"));
    }
  }
  struct Case {
    const char* name;
    std::function<void(Transaction&, const MapRef&)> edit;
    // (component, set) in order, false for removed; after any other component the transform follows.
    std::vector<std::pair<std::string, bool>> commands;
  };
  // The expected commands are listed in order. A changed note is followed by the transform
  // although the transform itself did not change, while a list written again with equal content
  // gives no command at all.
  const Case cases[] = {
      {"a field beside the list", [&](Transaction& t, const MapRef& r) { fields_of(t, r, "note").insert(t, "color", Any("#000000")); },
       {{"note", true}, {"transform", true}}},
      {"an element of the list", [&](Transaction& t, const MapRef& r) { fields_of(t, r, "note").insert(t, "reactions", reactions(300, 5)); },
       {{"note", true}, {"transform", true}}},
      {"the list to its own value", [&](Transaction& t, const MapRef& r) { fields_of(t, r, "note").insert(t, "reactions", reactions(300, -1)); },
       {}},
      {"the list cut below the bound", [&](Transaction& t, const MapRef& r) { fields_of(t, r, "note").insert(t, "reactions", reactions(2, -1)); },
       {{"note", true}, {"transform", true}}},
      {"another component", [&](Transaction& t, const MapRef& r) { fields_of(t, r, "transform").insert(t, "x", Any(5.0)); },
       {{"transform", true}}},
      // Without a transform every other component places the element again.
      {"the transform removed",
       [&](Transaction& t, const MapRef& r) { child_map(t, child_map(t, r, key_of(kBase + 1)), "components").remove(t, "transform"); },
       {{"transform", false}, {"note", true}}},
  };
  for (const auto& c : cases) {
    CanonicalDocState states[2];  // read in place, compared whole
    for (auto& state : states) {
      state = open(&runtime);
      // Fills the cache with lent values before the edit. What is tested next is whether later
      // changes are still reported in full when the first commands only pointed into the cache.
      ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap, &runtime, SpawnValues::Lent)) << c.name;
      auto t = state.doc->try_transact("tarvel:remote").value();
      c.edit(t, state.doc->get_or_insert_map("entities"));
    }
    const auto read = read_changed_entities(states[0], ReadMode::Remote);
    const auto whole = full_changed_entities(states[1], ReadMode::Remote);
    // Both readings are held to the same list of commands, not merely to each other, so an error
    // they share would be noticed too.
    for (const auto* got : {&read, &whole}) {
      ASSERT_TRUE(got->has_value()) << c.name;
      ASSERT_EQ((*got)->commands.size(), c.commands.size()) << c.name;
      for (std::size_t i = 0; i < c.commands.size(); ++i) {
        const auto& [key, set] = c.commands[i];
        if (!set) {
          const auto* removed = (*got)->commands[i].as<WorldCommand::RemoveComponent>();
          ASSERT_NE(removed, nullptr) << c.name;
          EXPECT_EQ(removed->component_type, key) << c.name;
          continue;
        }
        const auto* changed = (*got)->commands[i].as<WorldCommand::SetComponent>();
        ASSERT_NE(changed, nullptr) << c.name;
        // The first state's document serves for both readings, because the two documents received
        // the same edit.
        EXPECT_EQ(changed->component.get(), truth(states[0], key)) << c.name << ": " << key;
      }
    }
    EXPECT_EQ(states[0].projection_cache, states[1].projection_cache) << c.name;
  }
}

TEST(HistoryPathsConflict, Rule) {
  // The schema matters for one pair of rows: two changes of the same component conflict for "t"
  // but not for "text", which is stored as a structural text. A text component and one of its
  // fields still conflict.
  const DocSchemaTable schema = text_schema();
  struct Case {
    const char* name;
    HistoryPath a;
    HistoryPath b;
    bool conflict;
  };
  const Case cases[] = {
      {"entity with a field of it", P::entity_path(1), P::field_path(1, "t", "x"), true},
      {"entity with another entity", P::entity_path(1), P::entity_path(2), false},
      {"same component", P::component_path(1, "t"), P::component_path(1, "t"), true},
      {"same text component", P::component_path(1, "text"), P::component_path(1, "text"), false},
      {"component with its field", P::component_path(1, "t"), P::field_path(1, "t", "x"), true},
      {"text component with its field", P::component_path(1, "text"), P::field_path(1, "text", "w"), true},
      {"same field", P::field_path(1, "t", "x"), P::field_path(1, "t", "x"), true},
      {"other field", P::field_path(1, "t", "x"), P::field_path(1, "t", "y"), false},
      {"other component", P::component_path(1, "t"), P::field_path(1, "u", "x"), false},
      {"same field of another entity", P::field_path(1, "t", "x"), P::field_path(2, "t", "x"), false},
  };
  // Each pair is asked both ways round, since the answer must not depend on which side's paths
  // come first.
  for (const auto& c : cases) {
    EXPECT_EQ(history_paths_conflict({c.a}, {c.b}, schema), c.conflict) << c.name;
    EXPECT_EQ(history_paths_conflict({c.b}, {c.a}, schema), c.conflict) << c.name << " (swapped)";
  }
  // Several paths: any one pair is enough.
  EXPECT_TRUE(history_paths_conflict({P::entity_path(3), P::field_path(5, "t", "x")},
                                     {P::field_path(4, "t", "x"), P::component_path(5, "t")}, schema));
  // An empty side touches nothing and so conflicts with nothing, not even with a path that covers
  // a whole entity.
  EXPECT_FALSE(history_paths_conflict({}, {P::entity_path(5)}, schema));
}

}  // namespace

namespace {

// Describes one family of random boards. The seed fixes the draws, so a failure can be found again
// from the board and round numbers in its message.
struct VouchedCheckBoards {
  const char* name;
  std::uint32_t seed;
  std::uint64_t entities;
  unsigned most_writes;  // per batch
  bool compare_caches;   // a refreshed cache against one read whole after every write
};

// Runs 40 boards of 30 rounds. A round may first break something with a raw edit, then writes one
// batch through the vouched and the plain check, compares the outcomes, and usually refreshes the
// caches. The random generator is shared by all steps, so an added or removed draw changes
// everything after it.
void expect_vouched_check_as_whole(const VouchedCheckBoards& boards) {
  using tarvel::core::YrsMutation;
  using nlohmann::json;
  SCOPED_TRACE(boards.name);
  std::mt19937 rng(boards.seed);
  // True once in n draws on average, and each call uses up one draw. It therefore must not be
  // called inside the loops over the states, where they would receive different treatment.
  const auto one_in = [&](unsigned n) { return rng() % n == 0; };
  const char* const keys[] = {"shape", "transform", "z_index"};
  const char* const names[] = {"fill", "size", "type", "x"};
  // The values come from small ranges, numbers 0 to 4 or a short string or list, so that a write
  // often meets the value already stored.
  const auto pick_value = [&]() -> Any {
    switch (rng() % 3) {
      case 0: return Any(static_cast<double>(rng() % 5));
      case 1: return Any("#" + std::to_string(rng() % 100));
      default: return Any(tarvel::crdt::AnyArray{Any(1.0), Any(static_cast<double>(rng() % 3))});
    }
  };
  const std::uint64_t kEntities = boards.entities;
  // A raw edit, the same on both documents: it may break what it touches.
  struct Raw {
    // Selects the branch in apply_raw; 0 to 4 have their own cases and 5 takes the default. The
    // remaining members are filled for every kind, though some kinds use only part of them.
    unsigned kind;
    std::uint64_t id;
    std::string key, field;
    Any value;
  };
  const auto apply_raw = [](Transaction& t, const MapRef& root, const Raw& raw) {
    // A step that does not lead to a map ends the edit quietly. Earlier edits and batches may have
    // deleted the entity or replaced a component, so a missing place is normal here.
    auto entity = map_at(t, root, key_of(raw.id));
    if (!entity) return;
    auto comps = map_at(t, *entity, "components");
    if (!comps) return;
    auto inst = map_at(t, *comps, raw.key);
    switch (raw.kind) {
      case 0:
        if (inst) {
          if (auto fields = map_at(t, *inst, "fields")) fields->insert(t, raw.field, raw.value);
        }
        break;
      case 1:
        if (inst) {
          if (auto fields = map_at(t, *inst, "fields")) fields->insert_map(t, raw.field);  // not a value
        }
        break;
      case 2:
        if (inst) inst->remove(t, "mode");
        break;
      case 3: comps->insert(t, raw.key, Any(1.0)); break;  // not a map
      // The field name doubles as a coin: only "fill" sorts before "s", so it revives the entity,
      // while "size", "type" and "x" kill it. That makes three kills to one revival on average.
      case 4: entity->insert(t, "alive", Any(raw.field < "s")); break;  // killed or revived
      default: {
        // Replaces the component with a complete new instance, which can also repair what an
        // earlier edit broke, such as a removed mode or a number in the component's place.
        auto fresh = comps->insert_map(t, raw.key);
        fresh.insert(t, "alive", Any(true));
        fresh.insert(t, "mode", Any("field_lww"));
        auto fields = fresh.insert_map(t, "fields");
        // A new instance is one change of its component: a broken field inside it is not a place of its own.
        if (raw.field == "size") fields.insert_map(t, raw.field);
        else fields.insert(t, raw.field, raw.value);
      }
    }
  };
  int failed = 0, written = 0;
  for (int board = 0; board < 40; ++board) {
    CanonicalDocState states[3];  // vouched, plain, read whole after every write
    for (auto& state : states) {
      Doc empty(2);
      state = make_canonical_doc_state(open_canonical_doc(empty.encode_diff({}), 11, DocSchemaTable{}).value());
    }
    // Every entity is created, and each of its three components is written with a chance of two in
    // three. Boards thus start with gaps, and later writes meet both present and absent
    // components.
    std::vector<YrsMutation> seed;
    for (std::uint64_t i = 0; i < kEntities; ++i) {
      seed.push_back(YrsMutation::create(kBase + i));
      for (const char* key : keys)
        if (!one_in(3)) seed.push_back(YrsMutation::set_field(kBase + i, key, names[rng() % 4], 1.0));
    }
    for (auto& state : states) {
      // The full read has to follow the seed, because it fills the cache that the vouched check
      // relies on. All three states start from the same mutations.
      ASSERT_TRUE(apply_mutations(*state.doc, seed, *state.schema));
      ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
    }
    for (int round = 0; round < 30; ++round) {
      if (one_in(2)) {
        // Mostly plain values and new instances; now and then a breakage that the writes repair.
        constexpr unsigned kinds[] = {0, 0, 0, 0, 5, 5, 1, 2, 3, 4};
        // Drawn once, before the loop over the states, so that all documents get the identical
        // edit. Of ten entries in the table, four set a plain value, two build a new instance, and
        // the four other kinds have one each.
        const Raw raw{kinds[rng() % 10], kBase + rng() % kEntities, keys[rng() % 3], names[rng() % 4], pick_value()};
        for (auto& state : states) {
          auto t = state.doc->try_transact("peer").value();
          apply_raw(t, state.doc->get_or_insert_map("entities"), raw);
        }
        // A remote update is read at once; a read that fails asks for the whole comparison.
        if (one_in(2))
          for (auto& state : std::span(states, 2)) (void)read_changed_entities(state, ReadMode::Remote);
      }
      std::vector<YrsMutation> batch;
      // Draws from 1 to most_writes mutations, so a batch is never empty. With only four entities
      // several of them often hit the same id, for example a delete followed by a field write.
      for (auto n = 1 + rng() % boards.most_writes; n > 0; --n) {
        const std::uint64_t id = kBase + rng() % kEntities;
        // Five of the eight outcomes set a field; removing a component, creating and deleting an
        // entity get one each.
        switch (rng() % 8) {
          case 0: batch.push_back(YrsMutation::remove_component(id, keys[rng() % 3])); break;
          case 1: batch.push_back(YrsMutation::create(id)); break;
          case 2: batch.push_back(YrsMutation::delete_entity(id)); break;
          default: {
            const json value = rng() % 2 ? json(3) : json("#ABC");
            batch.push_back(YrsMutation::set_field(id, keys[rng() % 3], names[rng() % 4], value));
          }
        }
      }
      // Pairs the cache with the collector that knows what changed since the cache was brought
      // along. It is built after this round's raw edit and possible read, right before the write
      // that uses it.
      const ReadVouch vouch{states[0].projection_cache, *states[0].collector};
      auto vouched = apply_mutations(*states[0].doc, batch, *states[0].schema, &vouch);
      auto plain = apply_mutations(*states[1].doc, batch, *states[1].schema);
      ++written;
      // Stops the run at the first disagreement. If one document took the batch and the other did
      // not, their contents would differ, and each later round would only report that again.
      ASSERT_EQ(vouched.has_value(), plain.has_value()) << "board " << board << " round " << round;
      if (vouched) {
        EXPECT_EQ(vouched->update, plain->update) << "board " << board << " round " << round;
      } else {
        ++failed;
        EXPECT_EQ(vouched.error().message(), plain.error().message()) << "board " << board << " round " << round;
        // A failed write can also carry an update, so equal messages are not enough: both
        // documents must have been changed in the same way as well.
        EXPECT_EQ(vouched.error().update, plain.error().update) << "board " << board << " round " << round;
      }
      // The third document gets the batch only when its cache is compared later. On the other
      // boards it falls behind the first two, which does no harm as nothing reads it.
      if (boards.compare_caches) (void)apply_mutations(*states[2].doc, batch, *states[2].schema);
      // The write's own changes are brought along, as the board does after each commit; now and
      // then they wait for the next write.
      if (!one_in(4)) {
        // The vouched board hands its write's entity maps along, as the board does.
        using WrittenMaps = std::span<const std::pair<std::uint64_t, MapRef>>;
        // The span points into the result of the vouched write, so that result has to stay alive
        // until the refresh below is done. A failed write has no maps to hand over and gives an
        // empty span.
        const WrittenMaps written_maps = vouched ? WrittenMaps(vouched->entities) : WrittenMaps();
        bool refreshed = refresh_changed_entities(states[0], written_maps).has_value();
        // The call stands to the left of && so that it runs even if the first refresh failed.
        // Written the other way round, short-circuiting would skip it and the second state's cache
        // would fall behind.
        refreshed = refresh_changed_entities(states[1]).has_value() && refreshed;
        // Read in place, the refreshed cache holds what reading the whole document gives.
        if (boards.compare_caches && refreshed && full_changed_entities(states[2], ReadMode::Local)) {
          // Reached only if both refreshes and the whole read succeeded, because a cache after a
          // failed read is not required to match.
          EXPECT_EQ(states[0].projection_cache, states[2].projection_cache) << "board " << board << " round " << round;
        }
      }
    }
  }
  // What the raw edits break is a component beside the writes, never a reason to refuse one.
  EXPECT_EQ(failed, 0);
  // Guards against a run that compares nothing, since no failures would also be the result of zero
  // writes.
  EXPECT_GT(written, 0);
}

}  // namespace

// A local write's check reads of an entity the cache holds only what changed since the cache
// was brought along. On seeded boards with components broken by raw edits between the writes,
// refreshes skipped now and then, the vouched check must fail exactly where the whole check
// fails, with the same error and the same update. On the wide board the written ids lie near
// and far apart in one batch, so the check and the refresh both step and search to them.
TEST(CheckEntityReads, VouchedByTheCacheAnswersAsTheWholeCheck) {
  // The small board makes writes collide on the same few entities. The wide one spreads up to 60
  // writes over 150 entities and is the one that also compares the refreshed cache with a whole
  // read after each refresh.
  const VouchedCheckBoards cases[] = {
      {"four entities", 20261218, 4, 4, false},
      {"wide board, long batches", 20261219, 150, 60, true},
  };
  for (const auto& c : cases) expect_vouched_check_as_whole(c);
}

namespace {

// A 150 × 150 table a peer wrote with cells at a few places on both sides of its shown part
// (the first 100 rows and columns), beside a shape.
struct ReducedTable {
  static constexpr std::uint64_t kTable = kBase + 100, kShape = kBase + 1;
  // Numbers the cells row by row, directly after the table's own id: cell (0, 0) is kTable + 1,
  // (0, 120) is kTable + 121 and (149, 149) is kTable + 22500. Each place has an id of its own,
  // and none meets the shape, whose id lies below the table's.
  static std::uint64_t cell(std::uint64_t row, std::uint64_t col) { return kTable + 1 + row * 150 + col; }
  // The first two places are inside the shown part, (99, 99) being its last corner. The others lie
  // outside by column only, by row only and by both, so each way of being hidden occurs once.
  static constexpr std::pair<std::uint64_t, std::uint64_t> kPlaces[] = {{0, 0}, {99, 99}, {0, 120}, {120, 0}, {149, 149}};

  Doc peer{77};
  ReducedTable() {
    using tarvel::utils::JsonBox;
    std::vector<std::pair<std::uint64_t, WorldCommand>> spawns;
    const auto spawn = [&](std::uint64_t id, std::vector<JsonBox> components) {
      spawns.emplace_back(id, WorldCommand::Spawn{id, std::move(components)});
    };
    spawn(kShape, {nlohmann::json{{"type", "transform"}, {"position", {1, 2}}}});
    spawn(kTable, {nlohmann::json{{"type", "table.meta"}, {"rows", 150}, {"cols", 150}}});
    for (const auto& [r, c] : kPlaces)
      spawn(cell(r, c), {nlohmann::json{{"type", "group.member"}, {"group", kTable}},
                         nlohmann::json{{"type", "table.cell"}, {"row", r}, {"col", c}},
                         nlohmann::json{{"type", "transform"}, {"position", {c, r}}}});
    // A fatal test assertion cannot be used in a constructor, as it returns from the function it
    // stands in. Aborting keeps the test from running on a half-written board.
    if (!apply_world_commands_to_doc(peer, spawns, DocSchemaTable{})) std::abort();
  }
  // The peer writes one field of a component of an entity.
  Bytes set(std::uint64_t id, const std::string& component, const std::string& field, Any value) {
    // The state vector is taken before the write, so the returned diff holds this one change and
    // not the whole board. The inner scope must close first, so that the change is committed when
    // the diff is encoded.
    const auto sv = peer.state_vector();
    {
      auto t = std::move(peer.try_transact("peer").value());
      const auto comps = child_map(t, child_map(t, peer.get_or_insert_map("entities"), key_of(id)), "components");
      child_map(t, child_map(t, comps, component), "fields").insert(t, field, std::move(value));
    }
    return peer.encode_diff(sv);
  }
};

// Keeps only the ids of Spawn commands and drops other kinds, so tests that also care about those
// must look at the commands themselves. As a set it says nothing about their order.
std::set<std::uint64_t> spawned(const std::vector<WorldCommand>& commands) {
  std::set<std::uint64_t> out;
  for (const auto& c : commands)
    if (c.as<WorldCommand::Spawn>()) out.insert(c.entity());
  return out;
}

// The cells past a table's shown part are not read into the open's snapshot nor kept in the
// cache, with or without the runtime's help: the world gets the shown ones, a peer's later
// change of a hidden cell gives nothing, and once the table shrinks to show it, its next change
// spawns it. The document keeps every cell.
TEST(FullChangedEntities, CellsPastATablesShownPartAreNeitherReadNorCached) {
  tarvel::utils::tasks::Runtime runtime({.worker_threads = 2});
  using R = ReducedTable;
  const std::set<std::uint64_t> hidden{R::cell(0, 120), R::cell(120, 0), R::cell(149, 149)};
  for (tarvel::utils::tasks::Runtime* helpers : {static_cast<tarvel::utils::tasks::Runtime*>(nullptr), &runtime}) {
    SCOPED_TRACE(helpers ? "in parts" : "plain");
    ReducedTable board;
    auto opened = open_canonical_doc(board.peer.encode_diff({}), 11, DocSchemaTable{}, helpers);
    ASSERT_TRUE(opened.has_value());
    std::set<std::uint64_t> read, listed;
    // The ids in the snapshot made by the open, before any world command exists. Together with the
    // list of left-out cells they must account for all seven entities of the board.
    for (const auto& e : opened->entities.get()["entities"]) read.insert(e["id"].get<std::uint64_t>());
    for (const LeftOutCell& c : opened->left_out) {
      listed.insert(c.cell);
      EXPECT_EQ(c.table, R::kTable);
      // The left-out entry carries the table's size as well: 150 × 150 is 22500.
      EXPECT_EQ(c.rows * c.cols, 150u * 150u);
    }
    EXPECT_EQ(read, (std::set<std::uint64_t>{R::kShape, R::kTable, R::cell(0, 0), R::cell(99, 99)}));
    EXPECT_EQ(listed, hidden);

    // The opened document is moved into the state, so the checks on its snapshot and its list have
    // to come before this line.
    auto state = make_canonical_doc_state(std::move(*opened));
    auto first = full_changed_entities(state, ReadMode::Bootstrap, helpers);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(spawned(first->commands), read);
    EXPECT_EQ(state.left_out_cells.cells, hidden);
    for (const std::uint64_t id : hidden) EXPECT_FALSE(state.projection_cache.contains(id)) << id;

    // The hidden cell changes while the table still has its full size. The update is accepted into
    // the document, but neither a command nor a cache entry may come of it.
    auto far = apply_remote_update(state, board.set(R::cell(149, 149), "transform", "position", Any(5.0)));
    ASSERT_TRUE(far.has_value());
    EXPECT_TRUE(far->commands.empty());
    EXPECT_FALSE(state.projection_cache.contains(R::cell(149, 149)));

    // One row of 150 is a table shown whole: a hidden cell of the first row shows on its next change.
    ASSERT_TRUE(apply_remote_update(state, board.set(R::kTable, "table.meta", "rows", Any(1.0))));
    // The shrink alone is only checked for success; the cell appears with this later change of its
    // own. It must come as a Spawn, because the world never had it, and it moves from the left-out
    // set to the cache.
    auto near = apply_remote_update(state, board.set(R::cell(0, 120), "transform", "position", Any(6.0)));
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(spawned(near->commands), std::set<std::uint64_t>{R::cell(0, 120)});
    EXPECT_TRUE(state.projection_cache.contains(R::cell(0, 120)));
    EXPECT_FALSE(state.left_out_cells.cells.contains(R::cell(0, 120)));

    // Every cell as the peer wrote it.
    const auto all = read_entities_snapshot(*state.doc);
    ASSERT_TRUE(all.has_value());
    // Two plain entities and five cells make seven. This reading goes over the whole document, so
    // it also finds the two cells that are still left out of the cache.
    EXPECT_EQ((*all)["entities"].size(), 2u + std::size(R::kPlaces));
  }
}

}  // namespace
