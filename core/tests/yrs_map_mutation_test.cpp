/*
 * Exercises the two batch writers, apply_mutations and apply_world_commands_to_doc, on small board
 * documents and checks what the document holds afterwards. A test builds a Board, which keeps a
 * document and a schema table, pushes batches through it, and looks at the result in two ways: as
 * the snapshot of live entities a reader gets, or as the raw stored maps with their modes and
 * tombstones. Transactions opened by hand to plant unusual content end before a batch writer runs
 * on the same document. Two tests draw random input from fixed seeds, one checking against a key
 * rule written out in the test, the other comparing two boards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::Doc;
using tarvel::crdt::MapRef;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

constexpr const char* kText = "text-element.content";
constexpr const char* kOpaque = "sticker.reactions";

// Lists just the text and sticker keys. The other component names used here, such as transform,
// shape and group, are left out on purpose of the table and so get the field_lww default.
DocSchemaTable schema() {
  DocSchemaTable t;
  t.storage_modes[kText] = StorageMode::crdt_text;
  t.storage_modes[kOpaque] = StorageMode::opaque;
  return t;
}

// One board document with a schema version (none: no "meta" root).
struct Board {
  // Both boards of the carried-lookup test get this same number, which their byte-for-byte
  // comparison of updates relies on. Documents that stand for another peer are built with other
  // numbers, 99 and 77.
  Doc doc{11};
  DocSchemaTable table = schema();

  // The default version 2.0 makes text go in as crdt_text. Passing nullopt returns before the
  // "meta" root is touched, which is a different state from a root without a version.
  explicit Board(std::optional<Any> version = Any(2.0)) {
    if (!version) return;
    auto meta = doc.get_or_insert_map("meta");
    auto txn = doc.try_transact("service");
    meta.insert(*txn, "schema_version", *version);
  }
  std::expected<LocalUpdate, BatchFailure> mutate(std::vector<YrsMutation> ms) { return apply_mutations(doc, ms, table); }
  // The id travels twice, beside the command in the list and inside the command itself. Callers
  // here pass the same value for both.
  std::expected<LocalUpdate, BatchFailure> command(std::uint64_t id, WorldCommand c) {
    std::vector<std::pair<std::uint64_t, WorldCommand>> list;
    list.emplace_back(id, std::move(c));
    return apply_world_commands_to_doc(doc, list, table);
  }
  // Takes a JSON array and turns each element into a component without looking at it, so a test
  // can hand the writer malformed components such as a bare 3.
  std::expected<LocalUpdate, BatchFailure> spawn(std::uint64_t id, const char* components) {
    WorldCommand::Spawn s{id, {}};
    for (auto& c : json::parse(components)) s.components.emplace_back(c);
    return command(id, s);
  }
  // A failed read is recorded as a non-fatal test failure and gives a null json, so the calling
  // test runs on and its own comparison fails too.
  json snapshot() {
    auto s = read_entities_snapshot(doc);
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : json();
  }
  // The raw document view of one entity, as yjs's toJSON writes it.
  json raw(std::uint64_t id) {
    // The lookup goes by the decimal text of the id, so an entry under a padded key such as "007"
    // is not found for id 7. Dead entities are returned as well, unlike in the snapshot.
    auto v = doc.get_or_insert_map("entities").get(doc.read(), std::to_string(id));
    if (!v) return nullptr;
    // Needs the root entry to be a shared type: std::get throws if the entry is a plain value.
    auto m = std::get<tarvel::crdt::TypeRef>(*v).as_map();
    return json::parse(tarvel::crdt::to_json(m->to_any(doc.read())));
  }
  // The entity and its text component must exist, since get<std::string> throws on the null that a
  // missing one yields.
  std::string text_mode(std::uint64_t id) { return raw(id)["components"][kText]["mode"].get<std::string>(); }
};

json entities(const char* text) { return json::parse(text); }

// Has one component of each storage mode. Indexes differ by source: text is element 2 in this
// array, but the snapshot orders components by type, so there the stickers are 0, text is 1 and
// transform is 2.
const char* kBoardComponents = R"([
  {"type": "transform", "x": 10, "y": -2.5, "rotation": 0},
  {"type": "sticker.reactions", "items": [{"emoji": "👍", "count": 2}]},
  {"type": "text-element.content", "width": 200, "autoGrow": true,
   "blocks": [{"type": "paragraph", "spans": [{"text": "Привет", "bold": true}, {"text": " мир"}]},
              {"type": "bulletList", "items": [{"spans": [{"text": "a"}], "indentLevel": 1}]}]}
])";

TEST(WriteComponents, SpawnStoresEveryModeAndReadsBack) {
  Board b;
  // The id is 2^32, one past the 32-bit range, so a key or reading cut to 32 bits would show up as
  // 0.
  auto r = b.spawn(4294967296ULL, kBoardComponents);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->revived);
  json expected = entities(R"({"entities": [{"id": 4294967296, "components": []}]})");
  expected["entities"][0]["components"] = json::parse(kBoardComponents);
  // The snapshot lists components by type while the literal does not, so the expected array has to
  // be sorted before the two can match.
  std::sort(expected["entities"][0]["components"].begin(), expected["entities"][0]["components"].end(),
            [](const json& a, const json& c) { return a["type"] < c["type"]; });
  EXPECT_TRUE(json_strict_equal(b.snapshot(), expected)) << b.snapshot().dump();

  // The raw view shows where each mode keeps its data: field_lww and crdt_text spread plain fields
  // under "fields" without "type", while opaque keeps the whole object, "type" included, under
  // "value".
  const json raw = b.raw(4294967296ULL);
  EXPECT_EQ(raw["components"]["transform"]["mode"], "field_lww");
  EXPECT_EQ(raw["components"]["transform"]["fields"], json::parse(R"({"x": 10, "y": -2.5, "rotation": 0})"));
  EXPECT_EQ(raw["components"][kOpaque]["mode"], "opaque");
  EXPECT_EQ(raw["components"][kOpaque]["value"]["type"], kOpaque);
  EXPECT_EQ(raw["components"][kText]["mode"], "crdt_text");
  EXPECT_EQ(raw["components"][kText]["content_version"], 1);
  // "blocks" must not turn up here: it is structural content and is stored apart from the box
  // fields.
  EXPECT_EQ(raw["components"][kText]["fields"], json::parse(R"({"width": 200, "autoGrow": true})"));
}

TEST(WriteComponents, UpdatesReplayOnAFreshDocument) {
  Board b;
  const auto base = b.doc.encode_diff({});  // "meta", which the updates build on
  auto first = b.spawn(5, kBoardComponents);
  // The second batch mixes a field write on a known entity with the deletion of an id that was
  // never created, which still writes a tombstone.
  auto second = b.mutate({YrsMutation::set_field(5, "transform", "x", 11), YrsMutation::delete_entity(6)});
  ASSERT_TRUE(first && second);
  Doc other(99);
  ASSERT_TRUE(other.apply_update(base));
  ASSERT_TRUE(other.apply_update(first->update));
  ASSERT_TRUE(other.apply_update(second->update));
  // Pending content would mean an update refers to something that neither the base nor the earlier
  // update carried.
  EXPECT_FALSE(other.has_pending());
  auto replayed = read_entities_snapshot(other);
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_TRUE(json_strict_equal(*replayed, b.snapshot()));
}

// The observer adds one origin per call, so the length of the vector shows how many transactions
// the three mutations took, and its content shows how they were labelled.
TEST(WriteComponents, BatchesRunInOneLocalTransaction) {
  Board b;
  std::vector<std::string> origins;
  b.doc.observe_deep(b.doc.get_or_insert_map("entities"),
                     [&](const tarvel::crdt::Transaction& txn, const auto&) { origins.push_back(txn.origin()); });
  ASSERT_TRUE(b.mutate({YrsMutation::create(1), YrsMutation::set_field(1, "transform", "x", 1),
                        YrsMutation::create(2)}));
  EXPECT_EQ(origins, std::vector<std::string>{"tarvel:local"});
}

// What another peer broke beside a write never refuses it: a component of the written entity
// that does not read is left out of the reading and stays in the document as it was, and a
// second name of an id ("007" beside "7") names no entity at all.
TEST(WriteComponents, BrokenPlacesBesideAWriteDoNotRefuseIt) {
  // Entity 4 is healthy, "3" has a transform without a mode, and "007" is a padded name. The three
  // writes below go to the healthy one, to the broken one, and to id 7 while "007" is present.
  Board b;
  ASSERT_TRUE(b.spawn(4, kBoardComponents));
  {
    auto txn = b.doc.try_transact("service");
    const auto root = b.doc.get_or_insert_map("entities");
    for (const char* key : {"3", "007"}) {
      auto entity = root.insert_map(*txn, key);
      entity.insert(*txn, "alive", Any(true));
      auto components = entity.insert_map(*txn, "components");
      // An instance without a mode.
      components.insert_map(*txn, "transform").insert(*txn, "alive", Any(true));
    }
  }
  auto beside = b.mutate({YrsMutation::set_field(4, "transform", "x", 1)});
  EXPECT_TRUE(beside) << beside.error().message();
  // Writes another component of the entity that holds the broken one. The write must succeed
  // without repairing or removing the transform.
  auto broken = b.mutate({YrsMutation::set_field(3, "shape", "fill", "#111111")});
  ASSERT_TRUE(broken) << broken.error().message();
  // Since "007" names no entity, this creates a new root entry "7" instead of writing into the
  // padded one.
  auto named = b.mutate({YrsMutation::set_field(7, "transform", "x", 1)});
  ASSERT_TRUE(named) << named.error().message();
  std::map<std::uint64_t, json> entities;
  const json snapshot = b.snapshot();
  for (const auto& e : snapshot["entities"]) entities[e["id"].get<std::uint64_t>()] = e["components"];
  ASSERT_TRUE(entities.contains(3) && entities.contains(7));
  // The broken transform is missing from the reading, but the shape written beside it is there.
  EXPECT_EQ(entities.at(3), json::parse(R"([{"type": "shape", "fill": "#111111"}])"));
  EXPECT_EQ(entities.at(7), json::parse(R"([{"type": "transform", "x": 1}])"));
  const auto root = b.doc.get_or_insert_map("entities");
  const auto txn = b.doc.read();
  const auto components = map_at(txn, *map_at(txn, root, "3"), "components");
  EXPECT_FALSE(any_at(txn, *map_at(txn, *components, "transform"), "mode")) << "the broken instance stays as it was";
  EXPECT_TRUE(root.get(txn, "007")) << "and so does the second name";
}

// On roots of canonical, zero-padded, unparseable, overflowing and removed keys, every spawn
// writes, and the reading holds exactly the entities of the canonical keys.
TEST(WriteComponents, KeysThatAreNoIdNeverRefuseASpawn) {
  std::mt19937 rng(20261218);
  // Gives 0 to n-1 for a positive n. The standard fixes the output of mt19937 but not that of its
  // distributions, so the plain remainder draws the same numbers on every standard library.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    Board b;
    {
      auto txn = b.doc.try_transact("service");
      const auto root = b.doc.get_or_insert_map("entities");
      const int keys = 1 + pick(12);
      for (int k = 0; k < keys; ++k) {
        // Keys come from 1 to 20 and up to twelve are drawn, so the same key can come up twice and
        // its entry is then written again.
        std::string key = std::to_string(1 + pick(20));
        // Three draws in ten bend the key. For 7 that gives "07" to "0007", "x7" or twenty nines,
        // which is past 64 bits, or the largest 64-bit id with or without a leading zero. The
        // plain largest id is canonical and must be read.
        switch (pick(10)) {
          case 0: key = std::string(static_cast<std::size_t>(1 + pick(3)), '0') + key; break;
          case 1: key = pick(2) ? "x" + key : "99999999999999999999"; break;
          case 2: key = pick(2) ? "18446744073709551615" : "018446744073709551615"; break;
          default: break;
        }
        // A lone zero is canonical although it starts with '0', so this key counts as an entity,
        // unlike "00".
        if (pick(8) == 0) key = "0";
        auto entity = root.insert_map(*txn, key);
        entity.insert(*txn, "alive", Any(true));
        entity.insert_map(*txn, "components");
        // Takes the entry out again in the same transaction, which leaves a removed key in the
        // document's history but not among the live entries.
        if (pick(6) == 0) root.remove(*txn, key);
      }
    }
    // The range runs to 24 while planted keys stop at 20, so the spawn meets both taken ids and
    // ids that cannot be there yet.
    const auto id = static_cast<std::uint64_t>(1 + pick(24));
    auto written = b.spawn(id, R"([{"type": "transform", "x": 1}])");
    ASSERT_TRUE(written) << "round " << round << ": " << written.error().message();
    // Decimal digits without a leading zero, within 64 bits.
    const auto canonical_key = [](const std::string& key) {
      if (key.empty() || !std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; })) return false;
      if (key.size() > 1 && key.front() == '0') return false;
      // Nineteen digits fit in 64 bits whatever they are. Twenty may not, and as both strings then
      // have the same length, comparing them as text gives the numeric order:
      // "99999999999999999999" is refused, "18446744073709551615" passes.
      return key.size() < 20 || (key.size() == 20 && key <= "18446744073709551615");
    };
    std::vector<std::uint64_t> canonical;
    {
      const auto root = b.doc.get_or_insert_map("entities");
      const auto txn = b.doc.read();
      // Runs after the spawn, so the expected list includes the id just written. The key filter
      // must come first, because std::stoull throws on "x7" and on twenty nines.
      for (const auto& [key, value] : root.entries(txn))
        if (canonical_key(key)) canonical.push_back(std::stoull(key));
    }
    // The snapshot is expected in ascending numeric order, whereas as text "10" would come before
    // "9".
    std::ranges::sort(canonical);
    std::vector<std::uint64_t> read;
    const json snapshot = b.snapshot();
    for (const auto& e : snapshot["entities"]) read.push_back(e["id"].get<std::uint64_t>());
    EXPECT_EQ(read, canonical) << "round " << round;
  }
}

// Two copies of one board take the same seeded batches, one finding each written entity's
// root entry once and carrying it, the other looking the root up at every use: the same
// updates, results, entity maps and errors, and the same document after. The roots hold
// live, dead, component-less and non-map entries, removed keys and zero-padded second
// names; the batches create, delete, revive, spawn and write every storage mode.
TEST(WriteComponents, CarriedRootEntriesAnswerAsLookingTheRootUpAtEveryUse) {
  std::mt19937 rng(20261219);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Ten ids for all draws keep collisions frequent, so batches often meet entities that exist, are
  // dead, or were touched earlier in the same batch.
  const auto id_of = [&] { return static_cast<std::uint64_t>(1 + pick(10)); };
  const auto component = [&]() -> std::string {
    switch (pick(4)) {
      case 0: return kText;
      case 1: return kOpaque;
      case 2: return "shape";
      default: return "transform";
    }
  };
  // Half of the values are bare numbers or strings. As components these are refused for not being
  // objects, which supplies part of the failing batches.
  const auto value = [&]() -> json {
    switch (pick(4)) {
      case 0: return pick(100);
      case 1: return "#" + std::to_string(pick(1000));
      case 2: return json{{"type", component()}, {"n", pick(5)}};
      default: return json::parse(kBoardComponents)[static_cast<std::size_t>(pick(3))];
    }
  };
  // Mostly records that prepare: the batch then meets the document.
  const auto mutation = [&]() -> YrsMutation {
    const std::uint64_t id = id_of();
    switch (pick(12)) {
      case 0:
      case 1:
      // Out of twelve draws, three set a field, three create and two delete. That mix keeps
      // entities appearing and dying, so creates often find a dead one to revive.
      case 2: return YrsMutation::set_field(id, pick(2) ? "shape" : "transform", pick(2) ? "x" : "width", pick(100));
      case 3: return YrsMutation::set_text_field(id, kText, pick(2) ? "width" : "autoGrow", pick(100));
      case 4: return YrsMutation::remove_text_field(id, kText, "autoGrow");
      case 5: {
        const std::string c = component();
        // The value is fitted to the storage mode so that the record gets past the checks made
        // before writing: text gets a complete text component, stickers any typed object, and
        // field_lww names a bare one, as extra fields there contradict the strategy.
        if (c == kText) return YrsMutation::set_opaque(id, c, json::parse(kBoardComponents)[2]);
        return YrsMutation::set_opaque(id, c, c == kOpaque ? json{{"type", c}, {"n", pick(5)}} : json{{"type", c}});
      }
      case 6: return YrsMutation::remove_component(id, component());
      case 7:
      case 8:
      case 9: return YrsMutation::create(id);
      default: return YrsMutation::delete_entity(id);
    }
  };
  // The id is passed in so that the command and its list entry name the same entity.
  const auto command = [&](std::uint64_t id) -> WorldCommand {
    switch (pick(5)) {
      case 0: {
        WorldCommand::Spawn s{id, {}};
        for (int c = pick(3); c > 0; --c) s.components.emplace_back(value());
        return s;
      }
      case 1: return WorldCommand::Despawn{id};
      case 2: return WorldCommand::AddComponent{id, value()};
      case 3: return WorldCommand::SetComponent{id, value()};
      default: return WorldCommand::RemoveComponent{id, component()};
    }
  };
  // The maps in the two results belong to different documents, so they are turned into JSON text,
  // paired with their ids, before being compared.
  const auto raw_maps = [](Doc& doc, const LocalUpdate& u) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& [id, map] : u.entities) out.emplace_back(id, tarvel::crdt::to_json(map.to_any(doc.read())));
    return out;
  };
  int failed = 0, revived = 0, passed = 0;
  for (int round = 0; round < 400; ++round) {
    // A quarter of the rounds run without a schema version, where text is stored opaque, so both
    // ways of storing text are covered.
    const std::optional<Any> version = pick(4) == 0 ? std::nullopt : std::optional<Any>(Any(2.0));
    Board carried(version), each(version);
    const std::uint64_t spawned = id_of();
    const bool text = pick(2) == 0;
    // The spawned id, the text flag and this seed are drawn once, before the loop over the boards.
    // A draw moved inside the loop ahead of the reseeding would differ between the two.
    const auto setup = rng();
    for (Board* b : {&carried, &each}) {
      rng.seed(setup);  // both copies draw the same root
      if (text) {
        ASSERT_TRUE(b->spawn(spawned, kBoardComponents));
      }
      // Opened after the spawn, which runs its own transaction, and released at the end of the
      // loop body before any batch starts.
      auto txn = b->doc.try_transact("service");
      const auto root = b->doc.get_or_insert_map("entities");
      for (int k = pick(6); k > 0; --k) {
        const std::uint64_t id = id_of();
        const std::string key = (pick(8) == 0 ? "00" : "") + std::to_string(id);
        // The cases plant in turn a plain number where a map belongs, a map without "components",
        // a removal that may hit an earlier key or nothing, and in two of five draws a complete
        // entity that is alive three times in four.
        switch (pick(5)) {
          case 0: root.insert(*txn, key, Any(1.0)); break;
          case 1: root.insert_map(*txn, key).insert(*txn, "alive", Any(pick(2) == 0)); break;
          case 2: root.remove(*txn, key); break;
          default: {
            auto entity = root.insert_map(*txn, key);
            entity.insert(*txn, "alive", Any(pick(4) != 0));
            entity.insert_map(*txn, "components");
          }
        }
      }
    }
    for (int batch = 0; batch < 3; ++batch) {
      const auto state = rng();
      std::expected<LocalUpdate, BatchFailure> results[2];
      for (int side = 0; side < 2; ++side) {
        rng.seed(state);  // both sides draw the same batch
        Board& b = side == 0 ? carried : each;
        const RootLookups lookups = side == 0 ? RootLookups::carried : RootLookups::each_use;
        // One batch in three goes through the world commands, the rest through the mutations, so
        // the lookup setting is tried in both writers.
        if (pick(3) == 0) {
          std::vector<std::pair<std::uint64_t, WorldCommand>> list;
          for (int n = 1 + pick(6); n > 0; --n) {
            const std::uint64_t id = id_of();
            list.emplace_back(id, command(id));
          }
          results[side] = apply_world_commands_to_doc(b.doc, list, b.table, nullptr, lookups);
        } else {
          std::vector<YrsMutation> list;
          for (int n = 1 + pick(5); n > 0; --n) list.push_back(mutation());
          results[side] = apply_mutations(b.doc, list, b.table, nullptr, lookups);
        }
      }
      // Element 0 is the side with carried lookups, element 1 the side that looks up at each use.
      const auto& [fast, plain] = results;
      const std::string at = "round " + std::to_string(round) + " batch " + std::to_string(batch);
      // The streamed text is evaluated just when the assertion fails. Then exactly one side holds
      // an error, and the conditional picks that one, so error() is not called on a success.
      ASSERT_EQ(fast.has_value(), plain.has_value()) << at << ": " << (fast ? plain.error() : fast.error()).message();
      if (fast) {
        ++passed;
        revived += fast->revived ? 1 : 0;
        EXPECT_EQ(fast->update, plain->update) << at;
        EXPECT_EQ(fast->revived, plain->revived) << at;
        EXPECT_EQ(raw_maps(carried.doc, *fast), raw_maps(each.doc, *plain)) << at;
      } else {
        ++failed;
        EXPECT_EQ(fast.error().error, plain.error().error) << at;
        EXPECT_EQ(fast.error().message(), plain.error().message()) << at;
        // A refused batch can still have written its earlier records, so the update handed out
        // with the failure must match as well.
        EXPECT_EQ(fast.error().update, plain.error().update) << at;
      }
      // Stops at the first difference, since the next batch builds on these documents and would
      // only report the same divergence again.
      ASSERT_EQ(carried.doc.encode_diff({}), each.doc.encode_diff({})) << at;
    }
  }
  // Lower bounds over the 1200 batches. Without them, a change to the generators could leave the
  // comparison with almost no failures, successes or revivals and still pass.
  EXPECT_GT(failed, 100);
  EXPECT_GT(passed, 300);
  EXPECT_GT(revived, 25);
}

struct SchemaCase {
  std::optional<Any> version;
  const char* mode;
};

TEST(WriteComponents, SchemaVersionDecidesHowTextIsStored) {
  // Text becomes crdt_text just for a number that is whole and at least 2. So 2.5, -2.0, NaN and
  // the string "2" give opaque, like a missing version, while 1e300 counts as whole although it
  // fits no 64-bit integer.
  const SchemaCase cases[] = {
      {std::nullopt, "opaque"}, {Any(1.0), "opaque"},     {Any(2.0), "crdt_text"}, {Any(3.0), "crdt_text"},
      {Any(2.5), "opaque"},     {Any(-2.0), "opaque"},    {Any("2"), "opaque"},    {Any(1e300), "crdt_text"},
      {Any(std::nan("")), "opaque"},
  };
  for (const auto& c : cases) {
    Board b(c.version);
    ASSERT_TRUE(b.spawn(1, R"([{"type": "text-element.content", "blocks": [{"text": "x"}]}])"));
    EXPECT_EQ(b.text_mode(1), c.mode) << (c.version ? tarvel::crdt::to_json(*c.version) : "no meta");
    // Either way the component reads back whole.
    EXPECT_EQ(b.snapshot()["entities"][0]["components"][0]["type"], kText);
  }
}

// The removed instance held x 1 and y 2. Writing y afterwards must not bring x back, so the raw
// fields end as y 5 alone.
TEST(WriteComponents, SetFieldOnADeadInstanceStartsAFreshOne) {
  Board b;
  ASSERT_TRUE(b.spawn(1, R"([{"type": "transform", "x": 1, "y": 2}])"));
  ASSERT_TRUE(b.mutate({YrsMutation::remove_component(1, "transform")}));
  EXPECT_EQ(b.snapshot(), entities(R"({"entities": [{"id": 1, "components": []}]})"));
  ASSERT_TRUE(b.mutate({YrsMutation::set_field(1, "transform", "y", 5)}));
  EXPECT_EQ(b.raw(1)["components"]["transform"], json::parse(R"({"alive": true, "mode": "field_lww", "fields": {"y": 5}})"));
}

TEST(WriteComponents, DeletedEntitiesStayDeletedUntilCreated) {
  Board b;
  ASSERT_TRUE(b.spawn(1, R"([{"type": "transform", "x": 1}])"));
  ASSERT_TRUE(b.mutate({YrsMutation::delete_entity(1)}));
  EXPECT_EQ(b.raw(1)["alive"], false);
  EXPECT_EQ(b.raw(1)["components"]["transform"]["fields"]["x"], 1);  // tombstones keep their content
  // The write is accepted but does not bring the entity back; that takes a create or a spawn.
  ASSERT_TRUE(b.mutate({YrsMutation::set_field(1, "transform", "x", 2)}));
  EXPECT_EQ(b.snapshot(), entities(R"({"entities": []})"));

  // Revival starts with empty components: the transform kept in the tombstone is dropped, not
  // restored.
  auto created = b.mutate({YrsMutation::create(1)});
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->revived);
  EXPECT_EQ(b.raw(1), json::parse(R"({"alive": true, "components": {}})"));
  auto again = b.mutate({YrsMutation::create(1)});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->revived);
  // Creating an entity that is already alive succeeds with little or nothing to write, so its
  // update must be shorter than the reviving one.
  EXPECT_TRUE(again->update.size() < created->update.size());
}

// The two removals differ on an unknown id: delete_entity leaves a dead entry behind, Despawn
// writes no entry. Because of that entry, the later spawn of 8 counts as a revival although 8 was
// never alive.
TEST(WriteComponents, DeleteAndDespawnOfUnknownIds) {
  Board b;
  ASSERT_TRUE(b.mutate({YrsMutation::delete_entity(8)}));
  EXPECT_EQ(b.raw(8), json::parse(R"({"alive": false, "components": {}})"));
  ASSERT_TRUE(b.command(9, WorldCommand::Despawn{9}));
  EXPECT_EQ(b.raw(9), nullptr);
  auto spawned = b.spawn(8, R"([])");
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(spawned->revived);
}

// Id 1 does not exist and id 2 is a tombstone. Component commands succeed on both without effect,
// whereas a set_field mutation on a missing id creates the entity.
TEST(WriteComponents, ComponentCommandsSkipMissingAndDeadEntities) {
  Board b;
  ASSERT_TRUE(b.mutate({YrsMutation::delete_entity(2)}));
  for (std::uint64_t id : {1, 2}) {
    ASSERT_TRUE(b.command(id, WorldCommand::AddComponent{id, json{{"type", "transform"}}}));
    ASSERT_TRUE(b.command(id, WorldCommand::SetComponent{id, json{{"type", "transform"}}}));
    ASSERT_TRUE(b.command(id, WorldCommand::RemoveComponent{id, "transform"}));
  }
  EXPECT_EQ(b.raw(1), nullptr);
  EXPECT_EQ(b.raw(2)["components"], json::object());
}

TEST(WriteComponents, SpawnOfALiveEntityKeepsUnnamedComponents) {
  Board b;
  ASSERT_TRUE(b.spawn(1, kBoardComponents));
  // The named component is replaced as a whole, so width and autoGrow disappear, and the shorthand
  // block is stored as a paragraph with one span. The stickers and the transform are not named and
  // stay.
  ASSERT_TRUE(b.spawn(1, R"([{"type": "text-element.content", "blocks": [{"text": "new"}]}])"));
  auto comps = b.snapshot()["entities"][0]["components"];
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(comps[2], json::parse(R"({"type": "transform", "x": 10, "y": -2.5, "rotation": 0})"));
  EXPECT_EQ(comps[1], json::parse(R"({"type": "text-element.content",
                                     "blocks": [{"type": "paragraph", "spans": [{"text": "new"}]}]})"));
}

// A field_lww component accepts set_opaque just for a value without fields, which yields an empty
// component. The object for "group" has no "type" at all; the reading takes the type from the
// component's key.
TEST(WriteComponents, SetOpaqueByStorageMode) {
  Board b;
  ASSERT_TRUE(b.mutate({YrsMutation::set_opaque(1, "transform", json{{"type", "transform"}}),
                        YrsMutation::set_opaque(1, "group", json::object()),
                        YrsMutation::set_opaque(1, kOpaque, json{{"type", kOpaque}, {"n", 1}})}));
  EXPECT_EQ(b.snapshot(), entities(R"({"entities": [{"id": 1, "components": [
      {"type": "group"}, {"type": "sticker.reactions", "n": 1}, {"type": "transform"}]}]})"));
  // an opaque value is replaced whole
  ASSERT_TRUE(b.mutate({YrsMutation::set_opaque(1, kOpaque, json{{"type", kOpaque}, {"m", 2}})}));
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][1], json::parse(R"({"type": "sticker.reactions", "m": 2})"));
}

TEST(WriteComponents, WholeTextWritesMayChangeBoxFieldsOnly) {
  Board b;
  ASSERT_TRUE(b.spawn(1, kBoardComponents));
  // Index 1 is the text component, as the snapshot orders components by type.
  json current = b.snapshot()["entities"][0]["components"][1];
  current["width"] = 300;
  current.erase("autoGrow");
  ASSERT_TRUE(b.command(1, WorldCommand::SetComponent{1, current}));
  EXPECT_TRUE(json_strict_equal(b.snapshot()["entities"][0]["components"][1], current));

  // This is the same plain text as the first paragraph, but it has lost the bold mark and the
  // bullet list, so it counts as changed blocks.
  json shorthand = current;
  shorthand["blocks"] = json::parse(R"([{"text": "Привет мир"}])");
  // Each entry is a whole write whose blocks differ from the stored ones or are missing. Both
  // writers are used, since the fence has to hold for commands and for mutations alike.
  const std::vector<std::pair<const char*, std::function<std::expected<LocalUpdate, BatchFailure>()>>> fenced = {
      {"changed text", [&] {
         json c = current;
         c["blocks"][0]["spans"][1]["text"] = " world";
         return b.command(1, WorldCommand::SetComponent{1, c});
       }},
      {"text shorthand", [&] { return b.command(1, WorldCommand::SetComponent{1, shorthand}); }},
      {"float indent", [&] {
         // Changes the integer 1 to 1.0. nlohmann's == treats the two as equal, so the comparison
         // behind the fence has to tell number types apart.
         json c = current;
         c["blocks"][1]["items"][0]["indentLevel"] = 1.0;
         return b.mutate({YrsMutation::set_opaque(1, kText, c)});
       }},
      {"no blocks", [&] { return b.mutate({YrsMutation::set_opaque(1, kText, json{{"type", kText}})}); }},
  };
  for (const auto& [name, write] : fenced) {
    auto r = write();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().error.kind(), YrsMapError::Kind::LegacyTextWriterFenced) << name;
  }
  EXPECT_TRUE(json_strict_equal(b.snapshot()["entities"][0]["components"][1], current));
}

TEST(WriteComponents, TextBoxFields) {
  Board b;
  ASSERT_TRUE(b.spawn(1, kBoardComponents));
  ASSERT_TRUE(b.mutate({YrsMutation::set_text_field(1, kText, "width", 50),
                        YrsMutation::remove_text_field(1, kText, "autoGrow")}));
  auto text = b.snapshot()["entities"][0]["components"][1];
  EXPECT_EQ(text["width"], 50);
  EXPECT_FALSE(text.contains("autoGrow"));

  // These two names belong to the component's structure. Letting them through as box fields would
  // put a second "blocks" or "type" beside the real ones.
  for (const char* reserved : {"blocks", "type"}) {
    auto r = b.mutate({YrsMutation::set_text_field(1, kText, reserved, json::array())});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid structural text: reserved structural text field cannot be changed as a box field");
  }
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][1], text);
}

TEST(WriteComponents, LegacyProjectionFollowsBoxFieldWrites) {
  Board b;
  ASSERT_TRUE(b.spawn(1, R"([{"type": "text-element.content", "blocks": [{"text": "x"}]}])"));
  // Walks from the root to the text instance anew on each call and dereferences without checks, so
  // entity 1 and its text component must exist by then.
  auto instance = [&] {
    auto e = std::get<tarvel::crdt::TypeRef>(*b.doc.get_or_insert_map("entities").get(b.doc.read(), "1")).as_map();
    auto c = std::get<tarvel::crdt::TypeRef>(*e->get(b.doc.read(), "components")).as_map();
    return *std::get<tarvel::crdt::TypeRef>(*c->get(b.doc.read(), kText)).as_map();
  };
  // Plants the projection directly in the instance, past the batch writers. The transaction ends
  // when the lambda returns, before the next mutate.
  const auto set_projection = [&](const char* text) {
    auto txn = b.doc.try_transact();
    instance().insert(*txn, "legacy_projection_v1", Any(text));
  };
  set_projection(R"({"type":"text-element.content","blocks":[{"text":"old"}],"w":1})");
  // While a projection is present, the snapshot is read from it: it shows "old", not the "x" that
  // was spawned. Box field writes therefore have to reach the projection too, here adding h and
  // dropping w.
  ASSERT_TRUE(b.mutate({YrsMutation::set_text_field(1, kText, "h", 2), YrsMutation::remove_text_field(1, kText, "w")}));
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][0],
            json::parse(R"({"type": "text-element.content", "blocks": [{"text": "old"}], "h": 2})"));
  // a whole write is compared with the projection's blocks, and replaces the projection
  ASSERT_TRUE(b.mutate({YrsMutation::set_opaque(1, kText, json::parse(R"({"type": "text-element.content",
                                                                        "blocks": [{"text": "old"}], "z": 3})"))}));
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][0],
            json::parse(R"({"type": "text-element.content", "blocks": [{"text": "old"}], "z": 3})"));
  auto fenced = b.mutate({YrsMutation::set_opaque(1, kText, json::parse(R"({"type": "text-element.content"})"))});
  ASSERT_FALSE(fenced);
  EXPECT_EQ(fenced.error().error.kind(), YrsMapError::Kind::LegacyTextWriterFenced);

  // The first text is valid JSON of the wrong kind, the second does not parse, and each has its
  // own message. Both come up on a box field write, which has to read the projection before
  // changing it.
  const std::pair<const char*, const char*> broken[] = {
      {"[1]", "invalid structural text: legacy text projection is not an object"},
      {"{", "invalid structural text: invalid legacy text projection"},
  };
  for (const auto& [projection, message] : broken) {
    set_projection(projection);
    auto r = b.mutate({YrsMutation::set_text_field(1, kText, "h", 3)});
    ASSERT_FALSE(r) << projection;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(WriteComponents, RemovedTextThatNeverExistedIsADeadEmptyInstance) {
  Board b;
  ASSERT_TRUE(b.spawn(1, R"([])"));
  // Removing a component that was never there still writes a dead instance, shaped by the storage
  // mode of its key: empty fields for field_lww, no value for opaque, and empty content for text.
  ASSERT_TRUE(b.mutate({YrsMutation::remove_component(1, kText), YrsMutation::remove_component(1, kOpaque),
                        YrsMutation::remove_component(1, "transform")}));
  const json comps = b.raw(1)["components"];
  EXPECT_EQ(comps[kText], json::parse(R"({"alive": false, "mode": "crdt_text", "content_version": 1,
                                          "fields": {}, "content": ""})"));
  EXPECT_EQ(comps[kOpaque], json::parse(R"({"alive": false, "mode": "opaque"})"));
  EXPECT_EQ(comps["transform"], json::parse(R"({"alive": false, "mode": "field_lww", "fields": {}})"));

  const json text = json::parse(R"({"type": "text-element.content", "blocks": [{"text": "x"}]})");
  // SetComponent compares with the stored content even when the instance is dead, and the empty
  // content has no blocks to compare. A spawn does not compare but starts a new instance, so the
  // same value then goes in.
  auto in_place = b.command(1, WorldCommand::SetComponent{1, text});
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().message(), "invalid structural text: content has no blocks");
  WorldCommand::Spawn spawn{1, {}};
  spawn.components.emplace_back(text);
  ASSERT_TRUE(b.command(1, spawn));
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][0]["blocks"][0]["spans"][0]["text"], "x");
}

// A batch of mutations run on a board that holds entity 1 with one component of each mode, and the
// exact message it must be refused with.
struct ErrorCase {
  const char* name;
  std::vector<YrsMutation> mutations;
  const char* message;
  bool writes = false;  // records before the refused one are written, and handed out
};

// The whole "entities" root as yjs's toJSON writes it, dead entries included.
json raw_entities(Doc& doc) {
  // Parsing into json makes the comparison independent of the order in which the two documents
  // list their keys.
  return json::parse(tarvel::crdt::to_json(doc.get_or_insert_map("entities").to_any(doc.read())));
}

// Refusals fall into two groups. A wrong strategy, an unrepresentable number or a reserved name
// can be told from the records and the schema, so the batch stops before any write, even when the
// bad record is the third. A missing or removed text, or bad blocks, is met while writing, so
// earlier records stay written and are handed out with the error.
TEST(WriteComponents, RefusedMutations) {
  // The huge field is 2^53 + 1, the first integer a double cannot hold; stored as one it would
  // silently turn into 2^53.
  const ErrorCase cases[] = {
      {"set_field on text", {YrsMutation::set_field(1, kText, "w", 1)},
       "op set_field on component text-element.content contradicts its fixed strategy"},
      {"set_field on opaque", {YrsMutation::set_field(1, kOpaque, "w", 1)},
       "op set_field on component sticker.reactions contradicts its fixed strategy"},
      {"set_text_field on lww", {YrsMutation::set_text_field(1, "transform", "w", 1)},
       "op set_text_field on component transform contradicts its fixed strategy"},
      {"remove_text_field on opaque", {YrsMutation::remove_text_field(1, kOpaque, "w")},
       "op remove_text_field on component sticker.reactions contradicts its fixed strategy"},
      {"set_opaque with fields on lww", {YrsMutation::set_opaque(1, "transform", json{{"type", "transform"}, {"x", 1}})},
       "op set_opaque on component transform contradicts its fixed strategy"},
      {"set_opaque of a non-object on lww", {YrsMutation::set_opaque(1, "transform", 3)},
       "op set_opaque on component transform contradicts its fixed strategy"},
      {"text value not an object", {YrsMutation::set_opaque(1, kText, "text")}, "component must be a JSON object"},
      {"text field of a missing entity", {YrsMutation::set_text_field(99, kText, "w", 1)},
       "text entity 99 is missing, deleted, or has no structural text component"},
      {"text field of a deleted entity", {YrsMutation::delete_entity(1), YrsMutation::set_text_field(1, kText, "w", 1)},
       "text entity 1 is missing, deleted, or has no structural text component", true},
      {"text field of a removed text", {YrsMutation::remove_component(1, kText), YrsMutation::remove_text_field(1, kText, "w")},
       "text entity 1 is missing, deleted, or has no structural text component", true},
      {"huge field", {YrsMutation::set_field(1, "transform", "x", 9007199254740993ULL)},
       "integer 9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {"infinite opaque", {YrsMutation::set_opaque(1, kOpaque, json{{"type", kOpaque}, {"v", INFINITY}})},
       "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {"bad blocks", {YrsMutation::set_opaque(2, kText, json{{"type", kText}, {"blocks", json::array({1})}})},
       "invalid structural text: text block must be an object"},
      // Refused before anything is written, whatever the records before.
      {"second record contradicts its strategy",
       {YrsMutation::set_field(1, "transform", "x", 5), YrsMutation::set_field(1, kText, "w", 1)},
       "op set_field on component text-element.content contradicts its fixed strategy"},
      {"third record has no JSON form",
       {YrsMutation::delete_entity(2), YrsMutation::set_field(1, "transform", "x", 5),
        YrsMutation::set_opaque(1, kOpaque, json{{"type", kOpaque}, {"v", NAN}})},
       "non-finite number (NaN/Inf) has no JSON V1 representation"},
      {"third record names a reserved box field",
       {YrsMutation::create(3), YrsMutation::remove_text_field(1, kText, "width"),
        YrsMutation::set_text_field(1, kText, "blocks", json::array())},
       "invalid structural text: reserved structural text field cannot be changed as a box field"},
      {"second record writes bad blocks for a new entity",
       {YrsMutation::set_field(1, "transform", "x", 5),
        YrsMutation::set_opaque(2, kText, json{{"type", kText}, {"blocks", json::array({1})}})},
       "invalid structural text: text block must be an object", true},
      {"third record meets the text the second removed",
       {YrsMutation::set_text_field(1, kText, "width", 7), YrsMutation::remove_component(1, kText),
        YrsMutation::set_text_field(1, kText, "width", 9)},
       "text entity 1 is missing, deleted, or has no structural text component", true},
  };
  for (const auto& c : cases) {
    Board b;
    ASSERT_TRUE(b.spawn(1, kBoardComponents));
    const json before = raw_entities(b.doc);
    // The peer is copied before the batch runs, so it can reach the same state just through the
    // update that comes with the error.
    Doc peer(77);
    ASSERT_TRUE(peer.apply_update(b.doc.encode_diff({})));
    auto r = b.mutate(c.mutations);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(r.error().update.empty(), !c.writes) << c.name;
    if (!c.writes) {
      EXPECT_EQ(raw_entities(b.doc), before) << c.name;
      continue;
    }
    // What the batch wrote before the refusal reaches a peer with the failure.
    EXPECT_NE(raw_entities(b.doc), before) << c.name;
    ASSERT_TRUE(peer.apply_update(r.error().update)) << c.name;
    // Nothing may be left waiting, or the handed-out update would depend on writes it does not
    // contain.
    EXPECT_FALSE(peer.has_pending()) << c.name;
    EXPECT_EQ(raw_entities(peer), raw_entities(b.doc)) << c.name;
  }
}

// With version 1.0 the text is stored as one opaque value, so there are no separate box fields to
// write. A whole write may then change the blocks freely, which is refused for crdt_text, and the
// shorthand block reads back as it was given.
TEST(WriteComponents, LegacyOpaqueTextIsFencedForBoxFieldsButTakesWholeValues) {
  Board b(Any(1.0));
  ASSERT_TRUE(b.spawn(1, R"([{"type": "text-element.content", "blocks": [{"text": "x"}]}])"));
  auto r = b.mutate({YrsMutation::set_text_field(1, kText, "w", 1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind(), YrsMapError::Kind::LegacyTextWriterFenced);
  const json value = json::parse(R"({"type": "text-element.content", "blocks": [{"text": "y"}]})");
  ASSERT_TRUE(b.mutate({YrsMutation::set_opaque(1, kText, value)}));
  EXPECT_EQ(b.snapshot()["entities"][0]["components"][0], value);
}

TEST(WriteComponents, RefusedComponentsLeaveTheOldInstance) {
  // One value per storage mode that has no JSON form here: a NaN field, an integer just below
  // -2^53, and an infinity nested inside a text span, which a check of the top level alone would
  // miss.
  const std::pair<const char*, json> cases[] = {
      {"transform", json{{"type", "transform"}, {"x", NAN}}},
      {"sticker.reactions", json{{"type", kOpaque}, {"n", -9007199254740993LL}}},
      {"text", json{{"type", kText},
                    {"blocks", json::array({json{{"spans", json::array({json{{"text", "a"}, {"c", INFINITY}}})}}})}}},
  };
  for (const auto& [name, component] : cases) {
    Board b;
    ASSERT_TRUE(b.spawn(1, kBoardComponents));
    const json before = b.snapshot();
    WorldCommand::Spawn spawn{1, {}};
    spawn.components.emplace_back(component);
    ASSERT_FALSE(b.command(1, spawn)) << name;
    EXPECT_TRUE(json_strict_equal(b.snapshot(), before)) << name;
    // nor does a good command before it in the same batch
    std::vector<std::pair<std::uint64_t, WorldCommand>> batch;
    // A valid write of x 99 goes first. The bad component behind it must be found before anything
    // is written, so x stays 10 and the error carries no update.
    batch.emplace_back(1, WorldCommand::SetComponent{1, json{{"type", "transform"}, {"x", 99}}});
    batch.emplace_back(1, WorldCommand::SetComponent{1, component});
    auto r = apply_world_commands_to_doc(b.doc, batch, b.table);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().update.empty()) << name;
    EXPECT_TRUE(json_strict_equal(b.snapshot(), before)) << name;
  }
}

TEST(WriteComponents, WorldCommandComponentsMustBeTypedObjects) {
  // The message for a missing "type" also covers one that is present but not a string.
  const std::pair<const char*, const char*> cases[] = {
      {R"([3])", "component must be a JSON object"},
      {R"([{"x": 1}])", "component missing string \"type\""},
      {R"([{"type": 1}])", "component missing string \"type\""},
  };
  for (const auto& [components, message] : cases) {
    Board b;
    auto r = b.spawn(1, components);
    ASSERT_FALSE(r) << components;
    EXPECT_EQ(r.error().message(), message);
  }
}

// "transform" is not in the table that schema() builds, so its mode comes from the default and not
// from an entry.
TEST(DocSchemaTableTest, UnknownKeysAreFieldLww) {
  const DocSchemaTable t = schema();
  EXPECT_EQ(t.mode("transform"), StorageMode::field_lww);
  EXPECT_EQ(t.mode(kOpaque), StorageMode::opaque);
  EXPECT_TRUE(t.is_crdt_text(kText));
}

// Covers both ends of the 64-bit range. Among the refused texts are 2^64, one past the largest id,
// and forms that a lenient number parser would accept, such as a sign, surrounding spaces, an
// exponent or leading zeros.
TEST(EntityIdKeys, FormatAndParse) {
  EXPECT_EQ(entity_id_key(0), "0");
  EXPECT_EQ(entity_id_key(18446744073709551615ULL), "18446744073709551615");
  EXPECT_EQ(parse_entity_id_key("0"), 0u);
  EXPECT_EQ(parse_entity_id_key("18446744073709551615"), 18446744073709551615ULL);
  // Only the text entity_id_key writes names an id, so no two keys name one.
  for (const char* bad : {"", "abc", "-1", "+1", " 1", "1 ", "18446744073709551616", "1e3", "007", "00"})
    EXPECT_EQ(parse_entity_id_key(bad), std::unexpected(YrsMapError::bad_entity_id())) << bad;
}

}  // namespace
