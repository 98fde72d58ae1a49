/*
 * Checks how canonical projections are indexed, diffed, parsed strictly and turned into a
 * rollback. A stub registry supplies only component metadata, and the tests compare commands and
 * mutations in their JSON form, so no world is changed. Many expected values depend on order: ids
 * ascend, components in a diff go by key, and a spawn given a registry follows its insert order.
 * The projections are built with small helpers from shared component constants, so a change to a
 * constant reaches several tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/scene/canonical_rollback.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using nlohmann::json;
using tarvel::core::ApplyResult;
using tarvel::core::ComponentFactory;
using tarvel::core::ComponentRegistry;
using tarvel::core::Entity;
using tarvel::core::StorageMode;
using tarvel::core::World;
using tarvel::core::WorldCommand;
using namespace tarvel::scene;

// The values are 4294967297, 4294967298 and 8589934595. They are above the limit for canonical ids
// and ascend from kA to kC, which the expected id lists and command orders rely on.
constexpr std::uint64_t kA = 1ull << 32 | 1;
constexpr std::uint64_t kB = 1ull << 32 | 2;
constexpr std::uint64_t kC = 2ull << 32 | 3;

// Only the questions the rollback asks: storage mode, insert order, linked keys.
class OrderFactory final : public ComponentFactory {
 public:
  OrderFactory(std::string key, std::uint16_t order, StorageMode mode = StorageMode::field_lww,
               std::vector<std::string_view> linked = {})
      : key_(std::move(key)), order_(order), mode_(mode), linked_(std::move(linked)) {}
  std::string_view component_key() const override { return key_; }
  std::uint16_t apply_order() const override { return order_; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(mode_); }
  // The span points into this object's own vector, so it is valid only while the factory lives.
  // The names in it are views too and need text that outlasts the factory, as the string literals
  // in registry() do.
  std::span<const std::string_view> linked_components() const override { return linked_; }
  // These overrides touch no world and return empty results, so a test that needs a component
  // really stored cannot use this factory.
  ApplyResult insert_from_json(World&, Entity, const json&) const override { return {}; }
  ApplyResult remove(World&, Entity) const override { return {}; }
  ApplyResult set_from_json(World&, Entity, const json&) const override { return {}; }
  std::optional<json> to_json(const World&, Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const World&, Entity) const override { return std::nullopt; }

 private:
  std::string key_;
  std::uint16_t order_;
  StorageMode mode_;
  std::vector<std::string_view> linked_;
};

// The insert orders are chosen to differ from key order: transform has 1 and shape has 20,
// although "shape" sorts before "transform". That lets a test tell which of the two orders was
// used. The storage modes differ as well, so one rollback covers field, opaque and text
// components.
ComponentRegistry registry() {
  ComponentRegistry r;
  r.register_component_factory(std::make_unique<OrderFactory>("transform", 1));
  r.register_component_factory(std::make_unique<OrderFactory>("shape", 20, StorageMode::field_lww,
                                                              std::vector<std::string_view>{"shape.cache"}));
  r.register_component_factory(std::make_unique<OrderFactory>("shape.cache", 30));
  r.register_component_factory(std::make_unique<OrderFactory>("binding", 10, StorageMode::opaque));
  r.register_component_factory(std::make_unique<OrderFactory>("text", 10, StorageMode::crdt_text));
  return r;
}

// The comparison is strict about number types: 1 and 1.0 count as different. Both documents are
// printed on failure because the check itself yields only true or false.
void expect_json(const json& actual, const json& expected) {
  EXPECT_TRUE(tarvel::utils::json_strict_equal(actual, expected))
      << "actual:   " << actual.dump() << "\nexpected: " << expected.dump();
}

json commands_json(const std::vector<WorldCommand>& commands) { return tarvel::core::world_commands_to_json(commands); }

json entity(std::uint64_t id, json components) { return {{"id", id}, {"components", std::move(components)}}; }
// A list holding one ready-made json value is passed as json::array({x}), because plain braces
// around a single json value may be taken as a copy of that value instead of a list with one
// element.
json projection(json entities) { return {{"entities", std::move(entities)}}; }

// The two transforms differ only in position, so they can serve as the before and after value of
// one component.
const json kTransform0 = {{"type", "transform"}, {"position", {0, 0}}};
const json kTransform1 = {{"type", "transform"}, {"position", {5, 0}}};
const json kShape = {{"type", "shape"}, {"kind", "rect"}};
const json kCache = {{"type", "shape.cache"}, {"n", 1}};
const json kBinding = {{"type", "binding"}, {"to", kB}};

// ---- lenient index and per-entity diff

TEST(IndexProjectionEntities, SkipsWhatItCannotRead) {
  // The lenient reader drops or overwrites what parse_canonical_projection refuses. Ids of the
  // wrong type and untyped components are skipped, the later of two duplicates wins, and even the
  // small id 5 is kept.
  struct Case {
    const char* name;
    json projection;
    json expected;  // {"<id>": {"<key>": component}}
  };
  const Case cases[] = {
      {"entities not an array", {{"entities", 5}}, json::object()},
      {"not an object", json::array(), json::object()},
      {"string, float and negative ids are skipped",
       projection({{{"id", "7"}, {"components", json::array()}},
                   {{"id", 4294967296.0}, {"components", json::array()}},
                   {{"id", -4}, {"components", json::array()}},
                   json(3),
                   entity(kA, json::array({kTransform0}))}),
       {{std::to_string(kA), {{"transform", kTransform0}}}}},
      {"missing components give an empty entity", projection({{{"id", kA}}}), {{std::to_string(kA), json::object()}}},
      {"untyped components are skipped, a later duplicate wins",
       projection(json::array({entity(kA, {json{{"x", 1}}, json{{"type", 4}}, kTransform0, kTransform1})})),
       {{std::to_string(kA), {{"transform", kTransform1}}}}},
      {"a later entity with the same id wins",
       projection({entity(kA, json::array({kTransform0})), entity(kA, json::array({kShape}))}),
       {{std::to_string(kA), {{"shape", kShape}}}}},
      {"small ids are indexed", projection(json::array({entity(5, json::array({kShape}))})), {{"5", {{"shape", kShape}}}}},
  };
  // Rebuilds the index as one JSON object keyed by the id as text, so that a single comparison
  // covers ids, keys and values.
  auto as_json = [](const tarvel::core::CanonicalIndex& index) {
    json out = json::object();
    for (const auto& [id, entry] : index) {
      json components = json::object();
      for (const auto& [key, value] : entry) components[key] = value;
      out[std::to_string(id)] = std::move(components);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_json(as_json(index_projection_entities(c.projection)), c.expected);
    // Indexing a projection it may take apart gives the same index.
    json taken = c.projection;
    expect_json(as_json(index_projection_entities(std::move(taken))), c.expected);
  }
}

TEST(DiffProjectionEntity, CommandsPerCase) {
  // The ids cover the possible outcomes: kA changes, kB disappears, kC changes only in number
  // type, 5 disappears but is a small id, and 8589934592 exists only on the second side.
  const auto first = index_projection_entities(projection({
      entity(kA, {json{{"type", "a"}, {"v", 1}}, json{{"type", "c"}, {"v", 3}}, json{{"type", "d"}}}),
      entity(kB, json::array({kShape})),
      entity(5, json::array({kShape})),
      entity(kC, json::array({json{{"type", "a"}, {"v", 1}}})),
  }));
  const auto second = index_projection_entities(projection({
      entity(kA, {json{{"type", "c"}, {"v", 3}}, json{{"type", "b"}}, json{{"type", "a"}, {"v", 2}}}),
      entity(kC, json::array({json{{"type", "a"}, {"v", 1.0}}})),
      entity(2ull << 32, {kTransform0, kShape}),
  }));
  struct Case {
    std::uint64_t id;
    json expected;
  };
  // For kA, a goes from 1 to 2 and is set, b is new and is also set, c is equal and gives nothing,
  // and d is gone and is removed. A new component is set here, whereas the rollback's inverse uses
  // add_component. For kC, going from 1 to 1.0 is a change. The spawn lists shape before
  // transform, which is key order, as no registry is passed to this diff. The small id 5 and the
  // id found on neither side give no commands.
  const Case cases[] = {
      {kA,
       {{{"type", "set_component"}, {"entity", kA}, {"component", {{"type", "a"}, {"v", 2}}}},
        {{"type", "set_component"}, {"entity", kA}, {"component", {{"type", "b"}}}},
        {{"type", "remove_component"}, {"entity", kA}, {"component_type", "d"}}}},
      {kB, {{{"type", "despawn"}, {"entity", kB}}}},
      {kC, {{{"type", "set_component"}, {"entity", kC}, {"component", {{"type", "a"}, {"v", 1.0}}}}}},
      {2ull << 32, {{{"type", "spawn"}, {"entity", 2ull << 32}, {"components", {kShape, kTransform0}}}}},
      {5, json::array()},
      {kA + 100, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new vector for each case keeps one case's commands out of the next comparison.
    std::vector<WorldCommand> out;
    diff_projection_entity(first, second, c.id, out);
    expect_json(commands_json(out), c.expected);
  }
}

// ---- strict parser

TEST(ParseCanonicalProjection, FirstProblemIsReported) {
  struct Case {
    json projection;
    std::string error;
  };
  const std::string id = std::to_string(kA);
  // The cases follow the order of the parser's checks: the entities array, the id, the components
  // array, component types, then duplicates. The ids -1, 4294967296.5 and "4294967297" are not
  // non-negative integers and get the general message, while 5 is one and is named in its own.
  const Case cases[] = {
      {json::object(), "canonical projection has no entities array"},
      {json::array(), "canonical projection has no entities array"},
      {{{"entities", json::object()}}, "canonical projection has no entities array"},
      {projection(json::array({json(1)})), "canonical projection contains an unsafe entity id"},
      {projection({{{"id", -1}, {"components", json::array()}}}), "canonical projection contains an unsafe entity id"},
      {projection({{{"id", 4294967296.5}, {"components", json::array()}}}),
       "canonical projection contains an unsafe entity id"},
      {projection({{{"id", "4294967297"}, {"components", json::array()}}}),
       "canonical projection contains an unsafe entity id"},
      {projection({{{"components", json::array()}}}), "canonical projection contains an unsafe entity id"},
      {projection(json::array({entity(5, json::array())})), "unsafe canonical entity id 5"},
      {projection({{{"id", kA}}}), "canonical entity " + id + " has no components array"},
      {projection({{{"id", kA}, {"components", json::object()}}}),
       "canonical entity " + id + " has no components array"},
      {projection(json::array({entity(kA, json::array({json{{"type", ""}}}))})), "canonical entity " + id + " has an untyped component"},
      {projection(json::array({entity(kA, json::array({json{{"x", 1}}}))})), "canonical entity " + id + " has an untyped component"},
      {projection(json::array({entity(kA, json::array({json(7)}))})), "canonical entity " + id + " has an untyped component"},
      {projection(json::array({entity(kA, {kTransform0, kShape, kTransform1})})),
       "canonical entity " + id + " has duplicate component transform"},
      {projection({entity(kA, json::array({kShape})), entity(kB, json::array()), entity(kA, json::array({kTransform0}))}),
       "canonical projection has duplicate entity " + id},
      // Array order decides which problem is seen first.
      {projection({entity(kA, {kShape, kShape}), entity(5, json::array())}),
       "canonical entity " + id + " has duplicate component shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projection.dump());
    const auto parsed = parse_canonical_projection(c.projection);
    // Must stop the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseCanonicalProjection, ReadsEntitiesAndIgnoresOtherMembers) {
  // The "version", "parent" and entity-level "type" members have no effect: the "shape" component
  // of kB is found through its components array alone.
  const auto parsed = parse_canonical_projection(
      {{"version", 2},
       {"entities", {{{"id", kB}, {"type", "shape"}, {"parent", kA}, {"components", {kShape, kTransform0}}},
                     entity(kA, json::array())}}});
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  // An entity without components still gets an entry, which keeps it distinct from an entity that
  // does not exist.
  EXPECT_TRUE(parsed->at(kA).empty());
  ASSERT_EQ(parsed->at(kB).size(), 2u);
  expect_json(parsed->at(kB).at("shape"), kShape);
  expect_json(parsed->at(kB).at("transform"), kTransform0);
}

TEST(CanonicalIds, SmallIdsAreRefused) {
  EXPECT_EQ(entity_from_canonical_id(kA), kA);
  // One below the limit: 4294967296 - 1 = 4294967295 is the largest id that is refused.
  EXPECT_EQ(entity_from_canonical_id((1ull << 32) - 1).error(), "unsafe canonical entity id 4294967295");
  const auto r = registry();
  // The id is checked before the components are looked at, so an empty entry is enough to reach
  // the error.
  EXPECT_EQ(canonical_spawn_command(r, 9, {}).error(), "unsafe canonical entity id 9");
}

// ---- rollback

const std::vector<WorldCommand> kForward = {
    WorldCommand::SetComponent{kA, kTransform1},
};

TEST(BuildCanonicalRollback, IdenticalProjections) {
  const auto r = registry();
  const json p = projection(json::array({entity(kA, json::array({kTransform0}))}));
  // Neither side changes, although kForward sets a transform. The forward commands are copied into
  // the history as given and are not compared with the projections, so the entry exists with an
  // empty inverse.
  const auto with_forward = build_canonical_rollback(r, p, p, kForward);
  ASSERT_TRUE(with_forward.has_value()) << with_forward.error();
  EXPECT_TRUE(with_forward->ids.empty());
  EXPECT_TRUE(with_forward->forward_mutations.empty());
  ASSERT_EQ(with_forward->history.size(), 1u);
  expect_json(with_forward->history[0].get(), {{"forward", commands_json(kForward)}, {"inverse", json::array()}});

  // The empty forward list is what leaves the history empty here.
  const auto without_forward = build_canonical_rollback(r, p, p, {});
  ASSERT_TRUE(without_forward.has_value());
  EXPECT_TRUE(without_forward->history.empty());
}

TEST(BuildCanonicalRollback, InverseCommandsAndForwardMutations) {
  const auto r = registry();
  // Only "align" differs between the two texts, so the expected mutations hold one set_text_field
  // and nothing for "blocks".
  const json text0 = {{"type", "text"}, {"blocks", {"x"}}, {"align", "left"}};
  const json text1 = {{"type", "text"}, {"blocks", {"x"}}, {"align", "right"}};
  // Between the two sides kA loses binding, gains shape and changes text and transform. Together
  // with a deleted, a created and an untouched entity, this reaches each branch of the rollback in
  // one call.
  const json before = projection({
      entity(kA, {kTransform0, kBinding, text0}),
      entity(kB, {kCache, kTransform0, kShape}),  // deleted by the step
      entity(kC + 1, json::array({kShape})),                   // untouched
  });
  const json after = projection({
      entity(kC + 1, json::array({kShape})),
      entity(kA, {kTransform1, text1, kShape}),
      entity(kC, {kShape, kTransform0}),  // created by the step
  });
  const auto result = build_canonical_rollback(r, before, after, kForward);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The ids ascend even though after lists kC + 1 first, and the untouched kC + 1 is left out.
  EXPECT_EQ(result->ids, (std::vector<std::uint64_t>{kA, kB, kC}));

  // Commands for kA are in key order: binding, shape, text, transform. The restored values come
  // from before, so the transform goes back to position 0, 0.
  const json inverse = {
      // kA: binding came back with AddComponent, shape is removed, the rest is set back.
      {{"type", "add_component"}, {"entity", kA}, {"component", kBinding}},
      {{"type", "remove_component"}, {"entity", kA}, {"component_type", "shape"}},
      {{"type", "set_component"}, {"entity", kA}, {"component", text0}},
      {{"type", "set_component"}, {"entity", kA}, {"component", kTransform0}},
      // kB: spawned again in insert order; the linked cache is the shape's own.
      {{"type", "spawn"}, {"entity", kB}, {"components", {kTransform0, kShape}}},
      {{"type", "despawn"}, {"entity", kC}},
  };
  // Guards the index below: reading history[0] of an empty list is undefined.
  ASSERT_EQ(result->history.size(), 1u);
  expect_json(result->history[0].get(), {{"forward", commands_json(kForward)}, {"inverse", inverse}});

  // The same changes in the other direction: binding is removed, shape is written field by field,
  // and align becomes "right". For kC the create comes first, then transform ahead of shape,
  // because the registry gives them insert orders 1 and 20; both key order and the array in after
  // have shape first.
  const json mutations = {
      {{"op", "remove_component"}, {"entity", kA}, {"component", "binding"}},
      {{"op", "set_field"}, {"entity", kA}, {"component", "shape"}, {"field", "kind"}, {"value", "rect"}},
      {{"op", "set_text_field"}, {"entity", kA}, {"component", "text"}, {"field", "align"}, {"value", "right"}},
      {{"op", "set_field"}, {"entity", kA}, {"component", "transform"}, {"field", "position"}, {"value", {5, 0}}},
      {{"op", "delete"}, {"entity", kB}},
      {{"op", "create"}, {"entity", kC}},
      {{"op", "set_field"}, {"entity", kC}, {"component", "transform"}, {"field", "position"}, {"value", {0, 0}}},
      {{"op", "set_field"}, {"entity", kC}, {"component", "shape"}, {"field", "kind"}, {"value", "rect"}},
  };
  expect_json(tarvel::core::yrs_mutations_to_json(result->forward_mutations), mutations);
}

TEST(BuildCanonicalRollback, LostFieldIsWrittenExactly) {
  const auto r = registry();
  // The old transform has a rotation that the new one lacks. Writing position alone would leave
  // rotation 1 in place, so the expected mutations remove the whole component first and then write
  // the fields that remain.
  const json before = projection(json::array({entity(kA, json::array({json{{"type", "transform"}, {"position", {0, 0}}, {"rotation", 1}}}))}));
  const json after = projection(json::array({entity(kA, json::array({kTransform1}))}));
  // Forward is empty because only the mutations are of interest; they are built whether or not
  // there are forward commands.
  const auto result = build_canonical_rollback(r, before, after, {});
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_json(tarvel::core::yrs_mutations_to_json(result->forward_mutations),
              {{{"op", "remove_component"}, {"entity", kA}, {"component", "transform"}},
               {{"op", "set_field"}, {"entity", kA}, {"component", "transform"}, {"field", "position"},
                {"value", {5, 0}}}});
}

// The parser's message is passed on unchanged, so it does not say which of the two projections was
// bad. In the last case both are bad with different messages, which shows which side was read
// first.
TEST(BuildCanonicalRollback, ParseErrorsComeBackWhole) {
  const auto r = registry();
  const json good = projection(json::array({entity(kA, json::array({kTransform0}))}));
  const json bad_id = projection(json::array({entity(7, json::array())}));
  const json no_entities = json::object();
  EXPECT_EQ(build_canonical_rollback(r, bad_id, good, kForward).error(), "unsafe canonical entity id 7");
  EXPECT_EQ(build_canonical_rollback(r, good, no_entities, kForward).error(),
            "canonical projection has no entities array");
  // The before side is read first.
  EXPECT_EQ(build_canonical_rollback(r, no_entities, bad_id, kForward).error(),
            "canonical projection has no entities array");
}

TEST(BuildCanonicalRollback, OddInputNeverHalfSucceeds) {
  const auto r = registry();
  // The first seven values do not parse and the last five do. Missing fields or a null inside a
  // typed component do not matter to the parser, which looks only at the type, and the largest
  // 64-bit id is accepted.
  const json odd[] = {
      json(),
      json(5),
      json("entities"),
      json::array({json::object()}),
      {{"entities", nullptr}},
      {{"entities", {nullptr, json::array(), "x"}}},
      projection({{{"id", kA}, {"components", {nullptr, json::array()}}}}),
      projection({{{"id", std::numeric_limits<std::uint64_t>::max()}, {"components", json::array({kShape})}}}),
      projection(json::array({entity(kA, json::array({json{{"type", "text"}, {"blocks", nullptr}}}))})),
      projection(json::array({entity(kA, json::array({json{{"type", "transform"}}}))})),
      projection(json::array({entity(kA, json::array({kTransform0}))})),
      projection(json::array()),
  };
  // Pairs each value with each value, itself included: 12 * 12 = 144 calls, of which 5 * 5 = 25
  // must succeed.
  for (const auto& before : odd) {
    for (const auto& after : odd) {
      SCOPED_TRACE(before.dump() + " -> " + after.dump());
      const auto result = build_canonical_rollback(r, before, after, kForward);
      const bool both_parse = parse_canonical_projection(before) && parse_canonical_projection(after);
      // Ties success to parsing alone: for these inputs, once both sides parse, the later stages
      // must not fail either.
      EXPECT_EQ(result.has_value(), both_parse);
      if (!result) {
        EXPECT_FALSE(result.error().empty());
        // Without a value the checks below may not touch the result, so the pair ends here.
        continue;
      }
      // Whatever it reports, the touched ids and the history agree.
      ASSERT_EQ(result->history.size(), 1u);
      // A touched id must lead to at least one mutation and one inverse command, and no touched id
      // to none of either. When both sides are the same value, all three lists are empty.
      EXPECT_EQ(result->ids.empty(), result->forward_mutations.empty());
      EXPECT_EQ(result->ids.empty(), result->history[0].get()["inverse"].empty());
    }
  }
}

}  // namespace
