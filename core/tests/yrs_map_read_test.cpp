/*
 * Tests the reading of a CRDT document into a JSON snapshot of entities and their components.
 * Small writers fill the shared map "entities" inside a write transaction, and the finished
 * document is read and compared with JSON written by hand or with a warning text. The later tests
 * fill documents from a seeded generator and compare two routes over the same data: checking
 * against reading, reading whole against reading with a runtime, and plain against helped
 * comparison. An entity has to be written before its components, and writing a key again replaces
 * what was there, which many of the broken documents rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using tarvel::crdt::Any;
using tarvel::crdt::AnyMap;
using tarvel::crdt::Doc;
using tarvel::crdt::MapRef;
using tarvel::crdt::Transaction;
using tarvel::utils::json_strict_equal;
using nlohmann::json;

// Small writers for hand-built (and deliberately broken) documents.
MapRef entity(Transaction& txn, const MapRef& root, const char* key, bool alive = true) {
  // The reader asks a live entity for both of these: a bool `alive` and a shared map of
  // components, which may stay empty. With alive=false the components map is written all the same,
  // so a test can put content under a dead entity.
  auto e = root.insert_map(txn, key);
  e.insert(txn, "alive", Any(alive));
  e.insert_map(txn, "components");
  return e;
}
// Works only on an entity whose "components" is a shared map, as entity() writes it. A missing key
// would make the dereference undefined, and a plain value there would make std::get throw.
MapRef components(Transaction& txn, const MapRef& entity) {
  return std::get<tarvel::crdt::TypeRef>(*entity.get(txn, "components")).as_map().value();
}
// Writes the flag and the mode and leaves the content the mode calls for to the caller. The mode
// is not checked, so a test can pass one the reader does not know. Under a key already in use the
// new map replaces the old instance and does not merge with it.
MapRef instance(Transaction& txn, const MapRef& comps, const char* key, const char* mode, bool alive = true) {
  auto i = comps.insert_map(txn, key);
  i.insert(txn, "alive", Any(alive));
  i.insert(txn, "mode", Any(mode));
  return i;
}
// Inserts the fields one at a time, so when a name comes twice in `fields` the later value stays.
// It hands back the instance, not its fields map, so that a caller can still overwrite "alive" or
// "fields".
MapRef lww(Transaction& txn, const MapRef& comps, const char* key, AnyMap fields) {
  auto i = instance(txn, comps, key, "field_lww");
  auto f = i.insert_map(txn, "fields");
  for (auto& [k, v] : fields) f.insert(txn, k, v);
  return i;
}
// A structural text instance with one paragraph "hi" and a box field.
MapRef text(Transaction& txn, const MapRef& comps, const char* key) {
  auto i = instance(txn, comps, key, "crdt_text");
  // Version 1 is the one the reader takes apart block by block. Version 2 is refused, unless a
  // legacy projection is present.
  i.insert(txn, "content_version", Any(1.0));
  i.insert_map(txn, "fields").insert(txn, "width", Any(120.0));
  auto block = i.insert_xml_fragment(txn, "content").insert_element(txn, 0, "block");
  block.set_attribute(txn, "kind", "paragraph");
  block.insert_text(txn, 0).insert(txn, 0, "hi", {{"bold", Any(true)}});
  return i;
}

using Build = std::function<void(Transaction&, const MapRef& root)>;

// The root is made before `build` runs, so even a builder that writes nothing leaves a document
// with an "entities" root. The write transaction ends with the inner scope, so the read starts
// from a committed document.
std::expected<json, YrsMapError> read_built(const Build& build) {
  Doc doc(3);
  auto root = doc.get_or_insert_map("entities");
  {
    auto txn = doc.try_transact();
    build(*txn, root);
  }
  return read_entities_snapshot(doc);
}

TEST(ReadEntitiesSnapshot, ReadsEveryModeSortedByIdAndKey) {
  // The keys are written out of order, and their order as text differs from their order as
  // numbers: text would give 0, 10, 100, 9, while the snapshot must give 0, 9, 10, 100.
  auto got = read_built([](Transaction& txn, const MapRef& root) {
    auto c10 = components(txn, entity(txn, root, "10"));
    lww(txn, c10, "transform", {{"x", Any(1.0)}, {"r", Any(0.5)}});
    lww(txn, c10, "line.label", {});
    instance(txn, c10, "group.member", "field_lww");  // no "fields" at all
    // instance() has already written alive as true; this second insert turns it to false, so
    // "gone" must be absent from the result although its field is readable.
    lww(txn, c10, "gone", {{"x", Any(1.0)}}).insert(txn, "alive", Any(false));
    auto c9 = components(txn, entity(txn, root, "9"));
    instance(txn, c9, "sticker", "opaque")
        .insert(txn, "value", Any(AnyMap{{"type", Any("sticker")}, {"n", Any(2.0)}}));
    text(txn, c9, "text-element.content");
    auto c100 = components(txn, entity(txn, root, "100"));
    // This instance has neither "fields" nor "content". The projection's JSON stands in for both
    // and comes out as the whole component, "w" included.
    auto legacy = instance(txn, c100, "text-element.content", "crdt_text");
    legacy.insert(txn, "content_version", Any(2.0));  // not looked at with a projection
    legacy.insert(txn, "legacy_projection_v1", Any(R"({"type":"text-element.content","blocks":[],"w":1.5})"));
    entity(txn, root, "0");
    components(txn, entity(txn, root, "0101")).insert(txn, "x", Any(1.0));  // no id: leading zeros
    // dead entities are skipped without looking at their components
    auto dead = entity(txn, root, "5", false);
    components(txn, dead).insert(txn, "broken", Any(3.0));
  });
  ASSERT_TRUE(got) << got.error().message();
  const json expected = json::parse(R"({"entities": [
    {"id": 0, "components": []},
    {"id": 9, "components": [
      {"type": "sticker", "n": 2},
      {"type": "text-element.content", "width": 120,
       "blocks": [{"type": "paragraph", "spans": [{"text": "hi", "bold": true}]}]}]},
    {"id": 10, "components": [
      {"type": "group.member"}, {"type": "line.label"}, {"type": "transform", "r": 0.5, "x": 1}]},
    {"id": 100, "components": [{"type": "text-element.content", "blocks": [], "w": 1.5}]}
  ]})");
  EXPECT_TRUE(json_strict_equal(*got, expected)) << got->dump();
  // dump() without an indent writes no spaces, so the compact spelling is the one to search for.
  EXPECT_EQ(got->dump().find("\"type\":\"gone\""), std::string::npos);
}

// The builder does nothing, but read_built has made the root, so the answer is an empty list and
// not the error of the next test.
TEST(ReadEntitiesSnapshot, EmptyRootGivesNoEntities) {
  auto got = read_built([](Transaction&, const MapRef&) {});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, json::parse(R"({"entities": []})"));
}

TEST(ReadEntitiesSnapshot, MissingRootIsAnError) {
  // The root is never asked for by name here, and that alone separates this document from an empty
  // one.
  Doc doc(3);
  auto got = read_entities_snapshot(doc);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unexpected on-Doc shape: no entities root");
}

// One broken document and the text its warning must end with. `build` gets the root map and writes
// only the broken part with its neighbours; the test adds the good entity 9 afterwards.
struct MalformedCase {
  const char* name;
  Build build;
  const char* message;
};

// Every shape violation costs its entity or its component only, with a warning naming the
// place and the error: entity 1 beside a broken entry, and entity 2's good component beside a
// broken one, read whole.
TEST(ReadEntitiesSnapshot, MalformedPlacesAreLeftOutWithTheirError) {
  // Writes entity 1, then entity 2 with one good component, and returns the components map of
  // entity 2. A case that goes through it breaks a second component there, while a case that
  // writes to the root directly breaks an entity.
  const auto live = [](Transaction& txn, const MapRef& root) {
    entity(txn, root, "1");
    auto comps = components(txn, entity(txn, root, "2"));
    lww(txn, comps, "good", {{"x", Any(1.0)}});
    return comps;
  };
  // Readable ids in these cases must stay below 9, because the loop expects the good entity 9 to
  // come last. The key beyond u64 is 2^64, one more than the largest value that fits.
  const MalformedCase cases[] = {
      {"key not a number", [](auto& txn, const auto& root) { entity(txn, root, "abc"); },
       "entity id missing or not a safe u64"},
      {"key with a leading zero", [](auto& txn, const auto& root) { entity(txn, root, "01"); },
       "entity id missing or not a safe u64"},
      {"negative key", [](auto& txn, const auto& root) { entity(txn, root, "-1"); },
       "entity id missing or not a safe u64"},
      {"key beyond u64", [](auto& txn, const auto& root) { entity(txn, root, "18446744073709551616"); },
       "entity id missing or not a safe u64"},
      {"empty key", [](auto& txn, const auto& root) { entity(txn, root, ""); }, "entity id missing or not a safe u64"},
      {"entity is a number", [](auto& txn, const auto& root) { root.insert(txn, "1", Any(1.0)); },
       "unexpected on-Doc shape: entity not a map"},
      {"entity is a fragment", [](auto& txn, const auto& root) { root.insert_xml_fragment(txn, "1"); },
       "unexpected on-Doc shape: entity not a map"},
      {"entity without alive", [](auto& txn, const auto& root) { root.insert_map(txn, "1"); },
       "unexpected on-Doc shape: missing or non-bool `alive`"},
      {"entity alive is text",
       [](auto& txn, const auto& root) { root.insert_map(txn, "1").insert(txn, "alive", Any("true")); },
       "unexpected on-Doc shape: missing or non-bool `alive`"},
      {"live entity without components",
       [](auto& txn, const auto& root) { root.insert_map(txn, "1").insert(txn, "alive", Any(true)); },
       "unexpected on-Doc shape: entity missing components map"},
      {"components not a map",
       [](auto& txn, const auto& root) {
         // An AnyMap is a plain value stored in one piece, not a shared map, so the key is present
         // but has the wrong kind.
         auto e = root.insert_map(txn, "1");
         e.insert(txn, "alive", Any(true));
         e.insert(txn, "components", Any(AnyMap{}));
       },
       "unexpected on-Doc shape: entity missing components map"},
      {"instance not a map", [&](auto& txn, const auto& root) { live(txn, root).insert(txn, "transform", Any(1.0)); },
       "unexpected on-Doc shape: component instance not a map"},
      {"instance plain map",
       [&](auto& txn, const auto& root) { live(txn, root).insert(txn, "transform", Any(AnyMap{{"alive", Any(true)}})); },
       "unexpected on-Doc shape: component instance not a map"},
      {"dead-meant instance without alive",
       [&](auto& txn, const auto& root) { live(txn, root).insert_map(txn, "transform").insert(txn, "mode", Any("opaque")); },
       "unexpected on-Doc shape: missing or non-bool `alive`"},
      {"instance without mode",
       [&](auto& txn, const auto& root) { live(txn, root).insert_map(txn, "transform").insert(txn, "alive", Any(true)); },
       "unexpected on-Doc shape: component instance missing mode"},
      {"mode not a string",
       [&](auto& txn, const auto& root) {
         // Both keys are there, so this differs from the case above only in the kind of the mode;
         // the reader reports the two alike.
         auto i = live(txn, root).insert_map(txn, "transform");
         i.insert(txn, "alive", Any(true));
         i.insert(txn, "mode", Any(0.0));
       },
       "unexpected on-Doc shape: component instance missing mode"},
      {"unknown mode", [&](auto& txn, const auto& root) { instance(txn, live(txn, root), "transform", "lww"); },
       "unexpected on-Doc shape: unknown component mode"},
      {"field holds a shared type",
       [&](auto& txn, const auto& root) {
         // lww() has written an empty fields map already; insert_map replaces it with a new one
         // whose "x" is itself a shared map and so has no plain value to read.
         lww(txn, live(txn, root), "transform", {}).insert_map(txn, "fields").insert_map(txn, "x");
       },
       "unexpected on-Doc shape: field value not Any"},
      {"field without JSON form",
       [&](auto& txn, const auto& root) {
         // The value is 2^53 + 1, the first whole number a double cannot hold exactly, so it is
         // refused rather than rounded.
         lww(txn, live(txn, root), "transform", {{"x", Any(tarvel::crdt::BigInt{9007199254740993LL})}});
       },
       "integer 9007199254740993 exceeds the safe f64 range (|v| <= 2^53); needs schema-level string encoding"},
      {"field undefined",
       [&](auto& txn, const auto& root) { lww(txn, live(txn, root), "transform", {{"x", Any(tarvel::crdt::Undefined{})}}); },
       "document value has no JSON V1 representation: Undefined"},
      {"opaque without value", [&](auto& txn, const auto& root) { instance(txn, live(txn, root), "k", "opaque"); },
       "unexpected on-Doc shape: opaque instance missing value"},
      {"opaque value is a shared map",
       [&](auto& txn, const auto& root) { instance(txn, live(txn, root), "k", "opaque").insert_map(txn, "value"); },
       "unexpected on-Doc shape: opaque instance missing value"},
      {"opaque value without type",
       [&](auto& txn, const auto& root) {
         instance(txn, live(txn, root), "k", "opaque").insert(txn, "value", Any(AnyMap{{"x", Any(1.0)}}));
       },
       "opaque component \"type\" (<none>) != its components key (k)"},
      {"opaque value of another type",
       [&](auto& txn, const auto& root) {
         instance(txn, live(txn, root), "k", "opaque").insert(txn, "value", Any(AnyMap{{"type", Any("j")}}));
       },
       "opaque component \"type\" (j) != its components key (k)"},
      {"opaque value type not a string",
       [&](auto& txn, const auto& root) {
         instance(txn, live(txn, root), "k", "opaque").insert(txn, "value", Any(AnyMap{{"type", Any(1.0)}}));
       },
       "opaque component \"type\" (<none>) != its components key (k)"},
      {"opaque value not an object",
       [&](auto& txn, const auto& root) { instance(txn, live(txn, root), "k", "opaque").insert(txn, "value", Any("k")); },
       "opaque component \"type\" (<none>) != its components key (k)"},
      {"text content_version 2",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").insert(txn, "content_version", Any(2.0)); },
       "invalid structural text: unsupported content_version"},
      {"text without content_version",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").remove(txn, "content_version"); },
       "invalid structural text: unsupported content_version"},
      {"text without fields",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").remove(txn, "fields"); },
       "invalid structural text: crdt_text instance missing fields"},
      {"text box field shared",
       [&](auto& txn, const auto& root) {
         // Fetches the fields map that text() wrote and puts a shared map beside the good "width",
         // so one bad field costs the whole text component.
         std::get<tarvel::crdt::TypeRef>(*text(txn, live(txn, root), "t").get(txn, "fields"))
             .as_map()
             ->insert_map(txn, "w");
       },
       "invalid structural text: box field is not Any"},
      {"text without content",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").remove(txn, "content"); },
       "invalid structural text: crdt_text instance missing XmlFragment content"},
      {"text content is a map",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").insert_map(txn, "content"); },
       "invalid structural text: crdt_text instance missing XmlFragment content"},
      {"text without blocks",
       [&](auto& txn, const auto& root) { text(txn, live(txn, root), "t").insert_xml_fragment(txn, "content"); },
       "invalid structural text: content has no blocks"},
      {"legacy projection not JSON",
       [&](auto& txn, const auto& root) {
         // The structural content of this instance is still good, yet the projection comes first:
         // when it does not parse, the component is left out and the reader does not fall back to
         // the blocks.
         text(txn, live(txn, root), "t").insert(txn, "legacy_projection_v1", Any("{oops"));
       },
       "invalid structural text: invalid legacy text projection"},
      {"one id under two keys",
       [](auto& txn, const auto& root) {
         // Both entities are alive. The error expected is the one for a bad key, as for "01"
         // above; there is no separate one for two keys that name the same number.
         entity(txn, root, "7");
         entity(txn, root, "007");
       },
       "entity id missing or not a safe u64"},
      // Heavier than any reader takes: left out before it is made into JSON.
      {"a field text past the weight bound",
       [&](auto& txn, const auto& root) {
         // The text alone is as long as the whole bound, 8388608 bytes, which leaves nothing for
         // the rest of the component.
         lww(txn, live(txn, root), "pen", {{"color", Any(std::string(kMaxComponentBytes, 'f'))}});
       },
       "unexpected on-Doc shape: component past 8388608 bytes"},
      {"a field list past the weight bound",
       [&](auto& txn, const auto& root) {
         // The list has 8388608 / 8 = 1048576 numbers. At four characters each they would make
         // about 4 MiB of JSON, so the weight follows the values held and not the length of the
         // written text.
         lww(txn, live(txn, root), "pen", {{"points", Any(tarvel::crdt::AnyArray(kMaxComponentBytes / 8, Any(1.0)))}});
       },
       "unexpected on-Doc shape: component past 8388608 bytes"},
      {"a field list of maps whose texts pass the weight bound",
       [&](auto& txn, const auto& root) {
         // Each text has 8388608 / 64 = 131072 bytes, far below the bound, but 65 of them make
         // 8519680. The weight therefore has to be summed down through the outer list, the map and
         // the inner list.
         const Any item(AnyMap{{"in", Any(tarvel::crdt::AnyArray{Any(1.0), Any(std::string(kMaxComponentBytes / 64, 't'))})}});
         lww(txn, live(txn, root), "pen", {{"handles", Any(tarvel::crdt::AnyArray(65, item))}});
       },
       "unexpected on-Doc shape: component past 8388608 bytes"},
      {"an opaque value past the weight bound",
       [&](auto& txn, const auto& root) {
         // The type matches the key, so the weight is the only thing wrong with this value.
         instance(txn, live(txn, root), "k", "opaque")
             .insert(txn, "value", Any(AnyMap{{"type", Any("k")}, {"x", Any(std::string(kMaxComponentBytes, 'x'))}}));
       },
       "unexpected on-Doc shape: component past 8388608 bytes"},
      {"a legacy projection past the weight bound",
       [&](auto& txn, const auto& root) {
         // Blanks alone are not JSON either, so getting the weight error here shows that the
         // projection is weighed before it is parsed.
         text(txn, live(txn, root), "t").insert(txn, "legacy_projection_v1", Any(std::string(kMaxComponentBytes, ' ')));
       },
       "unexpected on-Doc shape: component past 8388608 bytes"},
  };
  // Kept for the whole loop and not emptied between cases, since several cases break the same
  // place with the same error and only the first of them need log it.
  std::vector<std::string> warnings;
  tarvel::utils::set_log_sink([&](tarvel::utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == tarvel::utils::LogLevel::Warn) warnings.emplace_back(message);
  });
  for (const auto& c : cases) {
    auto got = read_built([&](Transaction& txn, const MapRef& root) {
      c.build(txn, root);
      entity(txn, root, "9");  // a good entity after the broken one
    });
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    json ids = json::array();
    for (const auto& e : (*got)["entities"]) {
      ids.push_back(e["id"]);
      if (e["id"] == 2) {
        // An exact match on the list, so it fails if the broken component is still there as well
        // as if the good one is lost.
        EXPECT_EQ(e["components"], json::parse(R"([{"type": "good", "x": 1}])")) << c.name;
      }
    }
    // Entity 9 has the highest id on these boards, so finding it last shows that reading went on
    // past the broken entry.
    EXPECT_EQ(ids.back(), 9) << c.name << ": " << ids.dump();
    // The warning names the place and says why; a place already reported is not reported again.
    const bool named = std::ranges::any_of(warnings, [&](const std::string& w) {
      return w.starts_with("skipped entity \"") && w.ends_with(std::string(": ") + c.message);
    });
    EXPECT_TRUE(named) << c.name;
  }
  // The sink holds a reference to the local list of warnings, so it has to be taken out before
  // that list goes away.
  tarvel::utils::set_log_sink({});
}

// A component just within the weight bound reads as ever.
TEST(ReadEntitiesSnapshot, AComponentWithinTheWeightBoundReads) {
  const auto got = read_built([](Transaction& txn, const MapRef& root) {
    // The text is 8388608 - 64 = 8388544 bytes long, which leaves 64 bytes for the field name and
    // whatever else is weighed.
    lww(txn, components(txn, entity(txn, root, "2")), "pen", {{"color", Any(std::string(kMaxComponentBytes - 64, 'f'))}});
  });
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ((*got)["entities"][0]["components"].size(), 1u);
  EXPECT_EQ((*got)["entities"][0]["components"][0]["color"].get_ref<const std::string&>().size(), kMaxComponentBytes - 64);
}

TEST(ReadEntitiesSnapshot, FieldNamedTypeCannotRenameAComponent) {
  auto got = read_built([](Transaction& txn, const MapRef& root) {
    // Fields land in the same JSON object as the component's own "type", which comes from its key.
    // The field is dropped, so "shape" must not appear.
    lww(txn, components(txn, entity(txn, root, "1")), "transform", {{"type", Any("shape")}});
  });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["entities"][0]["components"][0], json::parse(R"({"type": "transform"})"));
}

TEST(ReadEntitiesSnapshot, OneIdUnderTwoKeysIsFineWhenOnlyOneLives) {
  auto got = read_built([](Transaction& txn, const MapRef& root) {
    entity(txn, root, "7");
    entity(txn, root, "007", false);
  });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, json::parse(R"({"entities": [{"id": 7, "components": []}]})"));
}

// The check that a written entity still reads builds nothing, so it must fail exactly where
// the reading fails, with the same first error, on entities good and broken in every place.
TEST(CheckEntityReads, FailsExactlyWhereTheReadingFails) {
  // The fixed seed builds the same document on each run, so the entity number in a failure message
  // can be looked up again.
  std::mt19937 rng(41);
  const auto one_in = [&](unsigned n) { return rng() % n == 0; };
  const Any values[] = {Any(1.0), Any(0.5), Any("#EF4444"), Any(true), Any(nullptr),
                        Any(AnyMap{{"a", Any(1.0)}}), Any(tarvel::crdt::AnyArray{Any(24.0), Any(24.0)}),
                        Any(tarvel::crdt::AnyArray{Any(tarvel::crdt::Undefined{})}),
                        Any(tarvel::crdt::BigInt{9007199254740993LL}), Any(std::numeric_limits<double>::infinity())};
  // The order of the table matters: five draws in six take one of the first seven values, and the
  // sixth takes any of the ten. The last three thus come up in about 1/6 * 3/10 = 5% of draws.
  // Change the 7 when a plain value is added before them.
  const auto value = [&] { return values[one_in(6) ? rng() % std::size(values) : rng() % 7]; };
  const char* keys[] = {"shape", "transform", "k", "t"};
  // One component instance of some kind, most of them readable.
  const auto add_instance = [&](Transaction& txn, const MapRef& comps, const char* key) {
    // Cases 0 to 6 write the special shapes, and the other five numbers give ordinary fields.
    // Cases 3 and 4 toss a coin between a readable and a broken instance, and case 5 is well
    // formed but dead.
    switch (rng() % 12) {
      case 0: comps.insert(txn, key, Any(1.0)); break;
      case 1: comps.insert_map(txn, key).insert(txn, "alive", Any(true)); break;
      case 2: instance(txn, comps, key, "lww"); break;
      case 3: instance(txn, comps, key, "opaque").insert(txn, "value", Any(AnyMap{{"type", Any(one_in(2) ? key : "j")}})); break;
      case 4: text(txn, comps, key).insert(txn, "content_version", Any(one_in(2) ? 1.0 : 2.0)); break;
      case 5: instance(txn, comps, key, "field_lww", /*alive=*/false); break;
      case 6: lww(txn, comps, key, {}).insert_map(txn, "fields").insert_map(txn, "x"); break;
      default: {
        AnyMap fields;
        // Up to three fields named from 'a' to 'd'. A repeated name is harmless, because lww()
        // inserts them in turn and the later one stays.
        for (auto n = rng() % 4; n > 0; --n) fields.emplace_back(std::string(1, static_cast<char>('a' + rng() % 4)), value());
        lww(txn, comps, key, std::move(fields));
      }
    }
  };
  Doc doc(3);
  auto root = doc.get_or_insert_map("entities");
  constexpr int kEntities = 400;
  {
    auto txn = doc.try_transact();
    for (int i = 0; i < kEntities; ++i) {
      const std::string key = std::to_string(i);
      if (one_in(20)) {
        root.insert_map(*txn, key).insert(*txn, "alive", Any(true));  // no components
        continue;
      }
      auto e = entity(*txn, root, key.c_str(), !one_in(15));
      // Taken from live and dead entities alike; without the flag neither counts as dead, and the
      // reading fails.
      if (one_in(25)) e.remove(*txn, "alive");
      auto comps = components(*txn, e);
      // With only four keys, one to three draws can hit the same key twice; the later instance
      // then replaces the earlier one.
      for (auto n = 1 + rng() % 3; n > 0; --n) add_instance(*txn, comps, keys[rng() % std::size(keys)]);
    }
  }
  // One read transaction serves both calls below, so they look at the same state of the document.
  const auto txn = doc.read();
  int failed = 0;
  for (int i = 0; i < kEntities; ++i) {
    const auto e = std::get<tarvel::crdt::TypeRef>(*root.get(txn, std::to_string(i))).as_map().value();
    const auto read = read_entity_json(txn, static_cast<std::uint64_t>(i), e);
    const auto checked = check_entity_reads(txn, static_cast<std::uint64_t>(i), e);
    // This has to hold before the messages are compared, because error() may only be asked of a
    // result that holds one.
    ASSERT_EQ(read.has_value(), checked.has_value()) << "entity " << i;
    if (!read) {
      ++failed;
      EXPECT_EQ(read.error().message(), checked.error().message()) << "entity " << i;
    }
  }
  // Only an entity without "alive" or without components fails: a broken component is left out.
  EXPECT_GT(failed, 10);
  // About 5% of entities lack components and 4% of the rest lack "alive", together some 8.8% or 35
  // of 400. The limits of 10 and 80 leave room around that and catch a generator that breaks
  // nearly nothing or far too much.
  EXPECT_LT(failed, kEntities / 5);
}

// Boards large enough to be read in several parts: mostly good entities of a few components,
// some dead, some with ids below 2^32, and on some boards an entity that does not read or an
// id named twice, somewhere in the key order.
struct PartsBoard {
  // Must stay declared before `root`, whose initializer uses it; members are initialized in the
  // order of declaration.
  Doc doc{3};
  MapRef root = doc.get_or_insert_map("entities");
  std::mt19937 rng;
  std::uint64_t next = 0;

  explicit PartsBoard(unsigned seed) : rng(seed) {}
  bool one_in(unsigned n) { return rng() % n == 0; }
  // Both branches advance `next`, so no number is used twice and the ids stay distinct. With next
  // at 7 the id is either 7 or 4294967296 + 7 = 4294967303.
  std::uint64_t fresh_id() { return one_in(50) ? next++ : (std::uint64_t{1} << 32) + next++; }
  // An entity of good components; a broken one has one instance that cannot be read.
  void add(Transaction& txn, const std::string& key, bool broken) {
    auto comps = components(txn, entity(txn, root, key.c_str(), !one_in(30)));
    lww(txn, comps, "transform", {{"position", Any(tarvel::crdt::AnyArray{Any(double(rng() % 900)), Any(3.0)})}});
    if (one_in(2)) lww(txn, comps, "shape", {{"fill", Any("#EF4444")}, {"shape", Any(one_in(2) ? "rect" : "ellipse")}});
    if (one_in(40)) text(txn, comps, "text-element.content");
    if (broken) {
      // Three of the unreadable shapes from the cases above: a plain value, an unknown mode and a
      // shared type as a field. The key "zz" sorts after the good components and is easy to find
      // in a dump.
      switch (rng() % 3) {
        case 0: comps.insert(txn, "zz", Any(1.0)); break;
        case 1: instance(txn, comps, "zz", "lww"); break;
        default: lww(txn, comps, "zz", {}).insert_map(txn, "fields").insert_map(txn, "x");
      }
    }
  }
  // Changes a peer makes: fields set, entities killed, spawned and broken.
  void change(Transaction& txn, bool may_break) {
    for (int n = 0; n < 200; ++n) {
      // Draws among the high ids only. Where fresh_id() gave the number to a low id there is no
      // such key, and the round is skipped. `next` must not be 0, so the board has to be filled
      // first.
      const std::string key = std::to_string((std::uint64_t{1} << 32) + rng() % next);
      const auto value = root.get(txn, key);
      if (!value) continue;
      auto e = std::get<tarvel::crdt::TypeRef>(*value).as_map().value();
      // Entities stay in the root when they die, so a later round can bring one back. Writing
      // "shape" puts in a whole new instance, which drops the fields the old one had.
      switch (rng() % 4) {
        case 0: e.insert(txn, "alive", Any(one_in(2))); break;
        case 1: lww(txn, components(txn, e), "shape", {{"fill", Any("#22C55E")}}); break;
        case 2: add(txn, std::to_string(fresh_id()), may_break && one_in(150)); break;
        default: components(txn, e).remove(txn, "transform");
      }
    }
  }
};

void build_parts_board(PartsBoard& board, unsigned least, unsigned most) {
  // `most` must be greater than `least`, as the difference is a divisor; the count runs from
  // `least` to `most` - 1.
  const unsigned count = least + board.rng() % (most - least);
  const bool broken = board.one_in(3);
  const bool twice = board.one_in(4);
  auto txn = board.doc.try_transact();
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t id = board.fresh_id();
    // On a board picked to be broken each entity has a chance of about 2 in `count`, so around two
    // are expected whatever the size of the board, and none is possible.
    board.add(*txn, std::to_string(id), broken && board.one_in(count / 2));
    // The same id again under a key with a leading zero.
    if (twice && board.one_in(count)) board.add(*txn, "0" + std::to_string(id), false);
  }
}

TEST(ReadEntitiesSnapshot, ReadInPartsGivesTheWholeReadsSnapshot) {
  tarvel::utils::tasks::Runtime runtime({.worker_threads = 2});
  int broken = 0;
  for (unsigned seed = 0; seed < 24; ++seed) {
    PartsBoard board(seed);
    build_parts_board(board, 1500, 6000);
    const auto whole = read_entities_snapshot(board.doc);
    // The same document is read again, now with the runtime, so any difference comes from the way
    // of reading and not from the data.
    const auto in_parts = read_entities_snapshot(board.doc, &runtime);
    // Broken entries are left out, in parts as in the whole read.
    ASSERT_TRUE(whole && in_parts) << "seed " << seed;
    EXPECT_TRUE(json_strict_equal(*whole, *in_parts)) << "seed " << seed;
    broken += static_cast<int>(whole->dump().find("\"zz\"") == std::string::npos && board.next > 0);
  }
  EXPECT_GT(broken, 3);
}

// The world's first commands and the cache, built with the runtime's help, are those of the
// plain comparison; so are those of the full comparisons after a peer's changes.
TEST(FullChangedEntities, ReadAndIndexedInPartsGiveThePlainCommandsAndCache) {
  tarvel::utils::tasks::Runtime runtime({.worker_threads = 2});
  int compared = 0;
  for (unsigned seed = 100; seed < 106; ++seed) {
    PartsBoard board(seed);
    build_parts_board(board, 2100, 3500);
    // The diff against an empty state vector is the whole document, and both states are opened
    // from these same bytes.
    const auto base = board.doc.encode_diff({});
    auto plain_open = open_canonical_doc(base, 11, DocSchemaTable{});
    auto helped_open = open_canonical_doc(base, 11, DocSchemaTable{}, &runtime);
    ASSERT_EQ(plain_open.has_value(), helped_open.has_value()) << "seed " << seed;
    // Failing to open is a valid outcome as long as both routes fail alike; the board then has
    // nothing more to compare.
    if (!plain_open) {
      EXPECT_EQ(plain_open.error().message(), helped_open.error().message()) << "seed " << seed;
      continue;
    }
    auto plain = make_canonical_doc_state(std::move(*plain_open));
    auto helped = make_canonical_doc_state(std::move(*helped_open));
    // The states live on through the rounds, so later rounds start from caches the earlier ones
    // left. Round 0 compares the documents as opened. The changes made at the end of round 1, the
    // only ones that may break entities, are compared in round 2.
    for (int round = 0; round < 3; ++round) {
      const auto a = full_changed_entities(plain, ReadMode::Bootstrap);
      const auto b = full_changed_entities(helped, ReadMode::Bootstrap, &runtime);
      ASSERT_EQ(a.has_value(), b.has_value()) << "seed " << seed << " round " << round;
      if (!a) {
        EXPECT_EQ(a.error().message(), b.error().message()) << "seed " << seed << " round " << round;
        break;
      }
      ++compared;
      EXPECT_EQ(a->entity_count, b->entity_count);
      EXPECT_EQ(tarvel::core::world_commands_to_json(a->commands), tarvel::core::world_commands_to_json(b->commands))
          << "seed " << seed << " round " << round;
      EXPECT_TRUE(plain.projection_cache == helped.projection_cache) << "seed " << seed << " round " << round;
      // A peer's changes reach both documents as one remote update.
      const auto before = board.doc.state_vector();
      {
        auto txn = board.doc.try_transact();
        board.change(*txn, round == 1);
      }
      // Holds only what was added since `before`, and is taken after the write transaction has
      // ended with its scope.
      const auto update = board.doc.encode_diff(before);
      ASSERT_TRUE(transact_remote_update(*plain.doc, update));
      ASSERT_TRUE(transact_remote_update(*helped.doc, update));
    }
  }
  // Six boards of three rounds give at most 18 comparisons. Asking for half of them keeps the test
  // from passing when the boards drop out early with errors.
  EXPECT_GE(compared, 9);
}

}  // namespace
