/*
 * Checks how world commands and pairs of component snapshots become lists of document mutations,
 * and how inline edits, entity references and pre-spawned entities behave around that. A fake
 * factory keeps component JSON on a real World entity and reports a chosen storage mode, reference
 * paths and forced field, so the tables can state expected mutations without real component types.
 * The snapshot diff is tested twice: against a hand-written table, and against a lookup version of
 * the same rules on seeded random pairs. A change to the diff rules therefore has to reach both
 * lookup_diff and the table.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/core/yrs_mutation.hpp"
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
using tarvel::core::YrsMutation;
using namespace tarvel::core::yrs_map;

// The shift binds tighter than the or, so this is 4294967296 + 7 = 4294967303, an id that does not
// fit in 32 bits.
constexpr std::uint64_t kId = 1ull << 32 | 7;

// One StoredJson per entity is shared by the fake factories, each of which reads and writes only
// the entry under its own key.
struct StoredJson {
  std::map<std::string, json> by_key;
};

// Keeps component JSON as given and answers with the mode, forced fields and
// reference paths it was made with.
class FakeFactory final : public ComponentFactory {
 public:
  FakeFactory(std::string key, StorageMode mode, std::vector<std::string_view> refs = {}, bool forces_title = false)
      : key_(std::move(key)), mode_(mode), refs_(std::move(refs)), forces_title_(forces_title) {}
  std::string_view component_key() const override { return key_; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(mode_); }
  // The span points into this factory's own vector, so it is valid only as long as the factory
  // lives. The views inside it must outlive the factory too, which the string literals in
  // fake_registry do.
  std::span<const std::string_view> entity_ref_fields() const override { return refs_; }
  // Names "title" only when its value differs between the two sides. A missing title reads as
  // null, so missing and null count as equal, and so do 1 and 1.0 under json's own comparison;
  // such a change is left to the ordinary field path. Both arguments must be objects, since
  // value() throws on other kinds.
  std::vector<std::string> changed_fields(const json& before, const json& after) const override {
    if (!forces_title_) return {};
    if (before.value("title", json()) != after.value("title", json())) return {"title"};
    return {};
  }
  ApplyResult insert_from_json(World& world, Entity e, const json& value) const override {
    // StoredJson is inserted only when the entity has none, because a fresh one would wipe the
    // components that other factories have stored there.
    if (world.get<StoredJson>(e) == nullptr) (void)world.insert(e, StoredJson{});
    world.get_mut<StoredJson>(e)->by_key[key_] = value;
    return {};
  }
  ApplyResult remove(World& world, Entity e) const override {
    // Erases this key alone; the StoredJson stays on the entity even when it becomes empty, and an
    // entity without one is left as it is.
    if (auto* stored = world.get_mut<StoredJson>(e)) stored->by_key.erase(key_);
    return {};
  }
  ApplyResult set_from_json(World& world, Entity e, const json& value) const override {
    return insert_from_json(world, e, value);
  }
  // Gives nullopt both for an entity without StoredJson and for one that holds other keys but not
  // this one.
  std::optional<json> to_json(const World& world, Entity e) const override {
    const auto* stored = world.get<StoredJson>(e);
    if (stored == nullptr || !stored->by_key.contains(key_)) return std::nullopt;
    return stored->by_key.at(key_);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }

 private:
  std::string key_;
  StorageMode mode_;
  std::vector<std::string_view> refs_;
  bool forces_title_;
};

// Covers the three storage modes, one key with reference paths and one with a forced field. The
// key "mystery", used further down, is left out here so that the handling of an unregistered
// component is exercised too.
ComponentRegistry fake_registry() {
  ComponentRegistry r;
  r.register_component_factory(std::make_unique<FakeFactory>("transform", StorageMode::field_lww));
  r.register_component_factory(std::make_unique<FakeFactory>("locked", StorageMode::field_lww));
  r.register_component_factory(
      std::make_unique<FakeFactory>("line.binding", StorageMode::opaque,
                                    std::vector<std::string_view>{"start.target", "end.target", "members"}));
  r.register_component_factory(std::make_unique<FakeFactory>("text.content", StorageMode::crdt_text));
  r.register_component_factory(std::make_unique<FakeFactory>("task.card", StorageMode::field_lww,
                                                             std::vector<std::string_view>{}, true));
  return r;
}

// Mutations compared through their JSON form, which also shows well on failure.
json as_json(const std::vector<YrsMutation>& mutations) { return tarvel::core::yrs_mutations_to_json(mutations); }

// Compares strictly so that 0 and 0.0 count as different, which plain json equality would let
// pass. Both sides are dumped on failure, since the macro itself would only report that a bool was
// false.
void expect_json(const json& actual, const json& expected) {
  EXPECT_TRUE(tarvel::utils::json_strict_equal(actual, expected))
      << "actual:   " << actual.dump() << "\nexpected: " << expected.dump();
}

// These builders spell out the expected JSON form of one mutation. They all fill in kId, so an
// expectation built with them also checks that the mutation is aimed at the right entity.
json sf(const char* c, const char* f, json v) {
  return {{"op", "set_field"}, {"entity", kId}, {"component", c}, {"field", f}, {"value", std::move(v)}};
}
json stf(const char* c, const char* f, json v) {
  return {{"op", "set_text_field"}, {"entity", kId}, {"component", c}, {"field", f}, {"value", std::move(v)}};
}
json rtf(const char* c, const char* f) {
  return {{"op", "remove_text_field"}, {"entity", kId}, {"component", c}, {"field", f}};
}
json so(const char* c, json v) { return {{"op", "set_opaque"}, {"entity", kId}, {"component", c}, {"value", v}}; }
json rc(const char* c) { return {{"op", "remove_component"}, {"entity", kId}, {"component", c}}; }

// ---- one command

struct CommandCase {
  const char* name;
  json command;
  // When false, the command is translated with a null registry, and each component is then
  // expected to be treated as field_lww whatever its key.
  bool with_registry;
  json expected;
};

TEST(WorldCommandToMutations, TableOfCommands) {
  // The fields are written here with rotation first, but a json object keeps its keys sorted, so
  // the expected mutations set position before rotation.
  const json transform = {{"type", "transform"}, {"rotation", 0}, {"position", {1, 2}}};
  const json binding = {{"type", "line.binding"}, {"start", {{"target", 5}}}};
  // With nothing but a type there is no field to set, so the expected mutation carries the whole
  // component as set_opaque; otherwise the component would leave no trace in the list.
  const json locked = {{"type", "locked"}};
  const json create = {{"op", "create"}, {"entity", kId}};
  // Lists holding one ready-made mutation are wrapped in json::array because a single json value
  // in braces may be taken as that value itself instead of a list of one. The empty expected lists
  // mean that the command is dropped without an error.
  const CommandCase cases[] = {
      {"spawn writes fields in name order and a type-only component whole",
       {{"type", "spawn"}, {"entity", kId}, {"components", {transform, locked}}},
       true,
       {create, sf("transform", "position", {1, 2}), sf("transform", "rotation", 0), so("locked", locked)}},
      {"spawn keeps component order and writes opaque components whole",
       {{"type", "spawn"}, {"entity", kId}, {"components", {binding, transform}}},
       true,
       {create, so("line.binding", binding), sf("transform", "position", {1, 2}), sf("transform", "rotation", 0)}},
      {"without a registry every component is field_lww",
       {{"type", "spawn"}, {"entity", kId}, {"components", {binding}}},
       false,
       {create, sf("line.binding", "start", {{"target", 5}})}},
      {"spawn without components", {{"type", "spawn"}, {"entity", kId}}, true, json::array({create})},
      {"spawn skips untyped components",
       {{"type", "spawn"}, {"entity", kId}, {"components", {json{{"x", 1}}, json(3), locked}}},
       true,
       {create, so("locked", locked)}},
      {"set_component never creates",
       {{"type", "set_component"}, {"entity", kId}, {"component", transform}},
       true,
       {sf("transform", "position", {1, 2}), sf("transform", "rotation", 0)}},
      {"add_component of an opaque component",
       {{"type", "add_component"}, {"entity", kId}, {"component", binding}},
       true,
       json::array({so("line.binding", binding)})},
      {"add_component without a component", {{"type", "add_component"}, {"entity", kId}}, true, json::array()},
      {"set_component of an untyped component",
       {{"type", "set_component"}, {"entity", kId}, {"component", {{"x", 1}}}},
       true,
       json::array()},
      {"despawn", {{"type", "despawn"}, {"entity", kId}}, true, {{{"op", "delete"}, {"entity", kId}}}},
      {"remove_component",
       {{"type", "remove_component"}, {"entity", kId}, {"component_type", "locked"}},
       true,
       json::array({rc("locked")})},
      {"remove_component with a numeric key",
       {{"type", "remove_component"}, {"entity", kId}, {"component_type", 3}},
       true,
       json::array()},
      {"negative entity", {{"type", "despawn"}, {"entity", -1}}, true, json::array()},
      {"floating-point entity", {{"type", "despawn"}, {"entity", 9.0}}, true, json::array()},
      {"string entity", {{"type", "despawn"}, {"entity", "9"}}, true, json::array()},
      {"missing entity", {{"type", "despawn"}}, true, json::array()},
      {"unknown command type", {{"type", "teleport"}, {"entity", kId}}, true, json::array()},
      {"non-string command type", {{"type", 1}, {"entity", kId}}, true, json::array()},
      {"not an object", json::array({"despawn", kId}), true, json::array()},
      {"null", json(), true, json::array()},
  };
  const auto registry = fake_registry();
  for (const auto& c : cases) {
    // Names the case in the failure output, as the assertion sits in a shared helper and would
    // otherwise point at the same line for every row.
    SCOPED_TRACE(c.name);
    expect_json(as_json(world_command_to_yrs_mutations(c.command, c.with_registry ? &registry : nullptr)),
                c.expected);
  }
}

TEST(WorldCommandToMutations, SmallEntityIdStillTranslates) {
  // The document accepts any unsigned id; only negative and non-integer ones are refused.
  const auto out = world_command_to_yrs_mutations({{"type", "spawn"}, {"entity", 9}}, nullptr);
  // A fatal assertion, so that out[0] below is not read from an empty list.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], YrsMutation::create(9));
}

// ---- two snapshots

struct DiffCase {
  const char* name;
  ComponentSnapshot before;
  ComponentSnapshot after;
  json plain;
  // False where replaying the plain list would not give back the after side exactly, as when a
  // lost field can only be set to null.
  bool plain_exact;
  json exact;  // the exact form's list; null means the same as plain
};

TEST(DiffComponentsToMutations, TableOfSnapshots) {
  const json t0 = {{"type", "transform"}, {"position", {0, 0}}, {"rotation", 0}};
  const json t1 = {{"type", "transform"}, {"position", {10, 0}}, {"rotation", 0}};
  // Losing rotation separates the two forms. The plain list sets position and then writes null to
  // rotation, which is inexact; the exact list removes the component and writes its remaining
  // field again.
  const json t1_no_rotation = {{"type", "transform"}, {"position", {10, 0}}};
  const json text0 = {{"type", "text.content"}, {"blocks", {{{"t", "a"}}}}, {"align", "left"}, {"size", 12}};
  // Against text0 the blocks are the same, align changes, size is gone and wrap is new. That gives
  // a set, a remove and a set in name order, with no whole-component write.
  const json text_fields = {{"type", "text.content"}, {"blocks", {{{"t", "a"}}}}, {"align", "right"}, {"wrap", true}};
  const json text_blocks = {{"type", "text.content"}, {"blocks", {{{"t", "b"}}}}, {"align", "left"}, {"size", 12}};
  const json bind0 = {{"type", "line.binding"}, {"start", {{"target", 5}}}};
  const json bind1 = {{"type", "line.binding"}, {"start", {{"target", 6}}}};
  const json card0 = {{"type", "task.card"}, {"title", "a"}, {"width", 1}, {"color", "red"}};
  const json card1 = {{"type", "task.card"}, {"title", "a"}, {"width", 2}, {"color", "red"}};
  // Against card0 all three fields change. Color and width come first in name order and the forced
  // title last, although title sorts before width.
  const json card2 = {{"type", "task.card"}, {"title", "b"}, {"width", 2}, {"color", "blue"}};
  const json lock = {{"type", "locked"}};
  // A closing {} makes a null json, meaning that the exact form gives the same list as the plain
  // one. An expectation of no mutations has to be json::array(), or it would be read as that null.
  const DiffCase cases[] = {
      {"one changed field", {{"transform", t0}}, {{"transform", t1}}, json::array({sf("transform", "position", {10, 0})}), true, {}},
      {"a lost field",
       {{"transform", t0}},
       {{"transform", t1_no_rotation}},
       {sf("transform", "position", {10, 0}), sf("transform", "rotation", nullptr)},
       false,
       {rc("transform"), sf("transform", "position", {10, 0})}},
      {"equal snapshots", {{"transform", t0}, {"locked", lock}}, {{"transform", t0}, {"locked", lock}}, json::array(),
       true, {}},
      {"integer to float is a change",
       {{"transform", t0}},
       {{"transform", {{"type", "transform"}, {"position", {0, 0}}, {"rotation", 0.0}}}},
       json::array({sf("transform", "rotation", 0.0)}),
       true,
       {}},
      {"component only before", {{"locked", lock}}, {}, json::array({rc("locked")}), true, {}},
      {"component only after", {}, {{"transform", t0}, {"locked", lock}},
       {so("locked", lock), sf("transform", "position", {0, 0}), sf("transform", "rotation", 0)}, true, {}},
      {"text fields change, blocks do not",
       {{"text.content", text0}},
       {{"text.content", text_fields}},
       {stf("text.content", "align", "right"), rtf("text.content", "size"), stf("text.content", "wrap", true)},
       true,
       {}},
      {"text blocks change", {{"text.content", text0}}, {{"text.content", text_blocks}},
       json::array({so("text.content", text_blocks)}), true, {}},
      {"text without blocks on either side",
       {{"text.content", {{"type", "text.content"}, {"align", "left"}}}},
       {{"text.content", {{"type", "text.content"}, {"align", "right"}}}},
       json::array({stf("text.content", "align", "right")}),
       true,
       {}},
      {"text that lost its blocks",
       {{"text.content", text0}},
       {{"text.content", {{"type", "text.content"}, {"align", "left"}, {"size", 12}}}},
       json::array({so("text.content", {{"type", "text.content"}, {"align", "left"}, {"size", 12}})}),
       true,
       {}},
      {"text that is not an object", {{"text.content", text0}}, {{"text.content", "plain"}},
       json::array({so("text.content", "plain")}), false, {}},
      {"opaque change", {{"line.binding", bind0}}, {{"line.binding", bind1}}, json::array({so("line.binding", bind1)}), true, {}},
      {"field_lww that is not an object", {{"transform", t0}}, {{"transform", json::array({1, 2})}},
       json::array({so("transform", json::array({1, 2}))}), false, {}},
      {"forced title unchanged", {{"task.card", card0}}, {{"task.card", card1}}, json::array({sf("task.card", "width", 2)}), true,
       {}},
      {"forced title comes after the other changed fields",
       {{"task.card", card0}},
       {{"task.card", card2}},
       {sf("task.card", "color", "blue"), sf("task.card", "width", 2), sf("task.card", "title", "b")},
       true,
       {}},
      {"before not an object", {{"transform", json(5)}}, {{"transform", t0}},
       {sf("transform", "position", {0, 0}), sf("transform", "rotation", 0)}, true, {}},
      {"unknown key counts as field_lww",
       {{"mystery", {{"type", "mystery"}, {"a", 1}}}},
       {{"mystery", {{"type", "mystery"}, {"a", 2}}}},
       json::array({sf("mystery", "a", 2)}),
       true,
       {}},
  };
  const auto registry = fake_registry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = diff_components_to_yrs_mutations(kId, c.before, c.after, &registry, false);
    expect_json(as_json(plain.mutations), c.plain);
    EXPECT_EQ(plain.exact, c.plain_exact);
    // The plain helper must return the same mutations as the general function called with its last
    // argument false.
    expect_json(as_json(diff_components_to_yrs_mutations_plain(kId, c.before, c.after, &registry)), c.plain);
    const auto exact = diff_components_to_yrs_mutations_exact(kId, c.before, c.after, &registry);
    // A non-null exact list marks the case where the component is removed and rewritten. Only then
    // does the exact form turn an inexact result into an exact one; a text component replaced by
    // "plain" stays inexact in both forms.
    const bool reset_applies = !c.exact.is_null();
    expect_json(as_json(exact.mutations), reset_applies ? c.exact : c.plain);
    EXPECT_EQ(exact.exact, reset_applies ? true : c.plain_exact);
  }
}

// The fake registry would store line.binding as opaque and write it whole. With a null registry
// only the changed end field is set, and start, equal on both sides, is left out.
TEST(DiffComponentsToMutations, WithoutRegistryEverythingIsFieldLww) {
  const json b0 = {{"type", "line.binding"}, {"start", 1}, {"end", 2}};
  const json b1 = {{"type", "line.binding"}, {"start", 1}, {"end", 3}};
  const auto out = diff_components_to_yrs_mutations_exact(kId, {{"line.binding", b0}}, {{"line.binding", b1}}, nullptr);
  expect_json(as_json(out.mutations), json::array({sf("line.binding", "end", 3)}));
  EXPECT_TRUE(out.exact);
}

// ---- the walk against the lookup diff it replaced

namespace lookup_diff {

// The diff as it was written before the merge walk: every field looked up on the other side.
using tarvel::core::yrs_map::ComponentSnapshot;
using tarvel::utils::json_strict_equal;

// Moves the elements out of more, so the caller must not use their values afterwards; the callers
// here pass temporaries.
void append(std::vector<YrsMutation>& out, std::vector<YrsMutation>&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}
// Returns a pointer into the object, valid while that object lives and is not changed. Null means
// that the name is absent or that the value is no object; a member holding JSON null still gives a
// real pointer, and the callers rely on that difference.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
// Both sides must be objects, which the caller checks first. The views in names point at the
// objects' own keys, whereas for an array items() builds its keys on the fly and the views would
// dangle. The sorted set merges both sides, so sets and removes come out interleaved by name.
void diff_text_fields(std::uint64_t entity, const std::string& key, const json& before, const json& after,
                      std::vector<YrsMutation>& out) {
  std::set<std::string_view> names;
  for (const json* side : {&before, &after})
    for (const auto& [name, value] : side->items())
      if (name != "type" && name != "blocks") names.insert(name);
  for (const auto name : names) {
    const json* b = member(before, name);
    const json* a = member(after, name);
    if (b != nullptr && a != nullptr && json_strict_equal(*b, *a)) continue;
    // Only a name absent from after is removed. One that is present with the value null is written
    // as a set_text_field carrying null.
    if (a == nullptr) out.push_back(YrsMutation::remove_text_field(entity, key, std::string(name)));
    else out.push_back(YrsMutation::set_text_field(entity, key, std::string(name), *a));
  }
}
bool blocks_equal(const json& before, const json& after) {
  const json* b = member(before, "blocks");
  const json* a = member(after, "blocks");
  // With at least one pointer null, comparing the pointers is true only when both are null: two
  // texts without blocks are equal, while gaining or losing blocks is a difference.
  if (b == nullptr || a == nullptr) return b == a;
  return json_strict_equal(*b, *a);
}
// Tells whether a field other than "type" exists before but not after. The object check matters
// because items() on a number such as 5 yields one entry with an empty name, which would count as
// lost.
bool lost_a_field(const json& before, const json& after) {
  if (!before.is_object()) return false;
  for (const auto& [name, value] : before.items())
    if (name != "type" && !after.contains(name)) return true;
  return false;
}
// Writes the field changes of one component in three groups: ordinary changed fields by name, then
// the forced ones, then nulls for lost fields. The after side must be an object; before may be of
// another kind, in which case every field but "type" counts as new.
void diff_field_lww(std::uint64_t entity, const std::string& key, const json& before, const json& after,
                    const ComponentRegistry* registry, bool reset, MutationDiff& out) {
  std::vector<std::string> forced;
  if (registry != nullptr)
    if (const auto* factory = registry->lookup(key)) forced = factory->changed_fields(before, after);
  // The reset replaces the field-by-field result, so it has to return before anything else is
  // added. The forced order plays no part in it, and exact is left alone because removing the
  // component also clears the lost fields.
  if (reset && lost_a_field(before, after)) {
    out.mutations.push_back(YrsMutation::remove_component(entity, key));
    append(out.mutations, component_to_yrs_mutations(entity, after, StorageMode::field_lww));
    return;
  }
  const auto is_forced = [&](std::string_view name) { return std::ranges::find(forced, name) != forced.end(); };
  for (const auto& [name, value] : after.items()) {
    // Forced fields are skipped here and written by the next loop. Without the skip, a changed
    // title would appear twice in the list.
    if (name == "type" || is_forced(name)) continue;
    const json* old = member(before, name);
    if (old != nullptr && json_strict_equal(*old, value)) continue;
    out.mutations.push_back(YrsMutation::set_field(entity, key, name, value));
  }
  for (const auto& name : forced)
    if (const auto it = after.find(name); it != after.end())
      out.mutations.push_back(YrsMutation::set_field(entity, key, name, *it));
  // Without this check a before value of 5 would yield one entry with an empty name, and a null
  // would be written to a field that does not exist.
  if (!before.is_object()) return;
  for (const auto& [name, value] : before.items()) {
    if (name == "type" || after.contains(name)) continue;
    out.mutations.push_back(YrsMutation::set_field(entity, key, name, nullptr));
    // A field set to null is still present in the component, which is not the same as absent, so
    // the result no longer counts as exact.
    out.exact = false;
  }
}
// With reset true a field_lww component that lost a field is removed and rewritten; with false it
// gets null writes. The flag has no effect on the other modes or on components found on one side
// only.
MutationDiff diff(std::uint64_t entity, const ComponentSnapshot& before, const ComponentSnapshot& after,
                  const ComponentRegistry* registry, bool reset) {
  MutationDiff out;
  // The sorted union of both key sets fixes the order of components in the output, whichever side
  // they come from. Its views point into the snapshots, which must outlive the loop.
  std::set<std::string_view> keys;
  for (const auto& [key, value] : before) keys.insert(key);
  for (const auto& [key, value] : after) keys.insert(key);
  for (const auto key_view : keys) {
    const std::string key(key_view);
    const auto b = before.find(key_view);
    const auto a = after.find(key_view);
    if (a == after.end()) {
      out.mutations.push_back(YrsMutation::remove_component(entity, key));
      continue;
    }
    const StorageMode mode = mutation_storage_mode(registry, key);
    // There is nothing to compare with, so the component is written as if newly added, through the
    // same function that the reset path uses.
    if (b == before.end()) {
      append(out.mutations, component_to_yrs_mutations(entity, a->second, mode));
      continue;
    }
    const json& bv = b->second;
    const json& av = a->second;
    // Equality is settled before the mode is looked at, so an unchanged opaque component does not
    // produce a whole write.
    if (json_strict_equal(bv, av)) continue;
    switch (mode) {
      case StorageMode::crdt_text:
        // Text fields can only be compared between two objects. When either side is something
        // else, the value is written whole and the result is marked inexact.
        if (!bv.is_object() || !av.is_object()) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
          out.exact = false;
        } else if (!blocks_equal(bv, av)) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
        } else {
          diff_text_fields(entity, key, bv, av, out.mutations);
        }
        break;
      case StorageMode::opaque: out.mutations.push_back(YrsMutation::set_opaque(entity, key, av)); break;
      case StorageMode::field_lww:
        // A non-object has no fields to set one by one, so it goes out as one opaque write and is
        // marked inexact. The opaque case above does the same write but stays exact, since a whole
        // value is how that mode stores a component.
        if (!av.is_object()) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
          out.exact = false;
        } else {
          diff_field_lww(entity, key, bv, av, registry, reset, out);
        }
        break;
    }
  }
  return out;
}

}  // namespace lookup_diff

// Snapshots of a few components whose members come from small pools, so that the two sides
// share, differ in and lack members, change number kinds (1 against 1.0), carry "type" and
// "blocks", and now and then are not objects at all.
class SnapshotPairs {
 public:
  explicit SnapshotPairs(std::uint32_t seed) : rng_(seed) {}

  // Derives after from before instead of drawing it afresh, so that the pair has much in common
  // and the per-field comparisons are reached often.
  std::pair<ComponentSnapshot, ComponentSnapshot> next() {
    ComponentSnapshot before = snapshot();
    ComponentSnapshot after;
    for (const auto& [key, value] : before) {
      // Out of ten rolls, 0 drops the component, 1 to 3 copy it unchanged and 4 to 9 pass it
      // through edited().
      const auto roll = pick(10);
      if (roll == 0) continue;                        // removed
      after.emplace(key, roll < 4 ? value : edited(key, value));
    }
    // A key dropped just above is missing from after as well, so it may come back here with a one
    // in six chance as a new component.
    for (const char* key : kKeys)
      if (!after.contains(key) && pick(6) == 0) after.emplace(key, component(key));
    return {std::move(before), std::move(after)};
  }

 private:
  static constexpr const char* kKeys[] = {"transform", "locked", "line.binding", "text.content", "task.card", "mystery"};
  static constexpr const char* kNames[] = {"a", "blocks", "color", "size", "title", "type", "width", "z"};

  // The distribution's upper bound is inclusive, hence n - 1; n must be at least 1, because 0
  // would wrap round to the largest size_t. How the distribution maps random bits to numbers is
  // left to the standard library, so a seed repeats its pairs within one library but not
  // necessarily across several.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // The pool is small on purpose, as two independent draws must often be equal, or equal in value
  // but of another number kind, such as 1 and 1.0.
  json value() {
    switch (pick(8)) {
      case 0: return 1;
      case 1: return 1.0;
      case 2: return -1;
      case 3: return "x";
      case 4: return nullptr;
      case 5: return json::array({1, pick(2)});
      case 6: return json{{"k", pick(2)}};
      default: return static_cast<std::uint64_t>(pick(3));
    }
  }
  json component(std::string_view key) {
    // Not an object now and then (the fake card factory reads its title as an object's).
    if (key != "task.card" && pick(12) == 0) return value();
    json c = json::object();
    // Each name is present half the time. When "type" is drawn, it holds the component's key in
    // two cases out of three and otherwise a random value, so the diff cannot count on the type
    // being right or even a string.
    for (const char* name : kNames)
      if (pick(2) == 0) c[name] = std::string_view(name) == "type" && pick(3) != 0 ? json(std::string(key)) : value();
    return c;
  }
  // Takes a copy and changes it member by member: each name is erased with a chance of one in
  // five, overwritten or added with the same chance, and otherwise kept. A non-object, or one
  // object in eight, is replaced by a wholly new component.
  json edited(std::string_view key, json c) {
    if (!c.is_object() || pick(8) == 0) return component(key);
    for (const char* name : kNames) {
      const auto roll = pick(5);
      if (roll == 0) c.erase(name);
      else if (roll == 1) c[name] = value();
    }
    return c;
  }
  ComponentSnapshot snapshot() {
    ComponentSnapshot out;
    for (const char* key : kKeys)
      if (pick(2) == 0) out.emplace(key, component(key));
    return out;
  }

  // Every draw advances this one generator, so adding, dropping or reordering a pick() call
  // changes the pairs that follow for a given seed.
  std::mt19937 rng_;
};

TEST(DiffComponentsToMutations, WalkMatchesTheLookupDiffOnSeededSnapshots) {
  const auto registry = fake_registry();
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SnapshotPairs pairs(seed);
    for (int i = 0; i < 1000; ++i) {
      const auto [before, after] = pairs.next();
      SCOPED_TRACE(testing::Message() << "seed " << seed << " pair " << i);
      // Both settings run on the same pair, so the null writes and the remove-and-rewrite path are
      // compared on identical input.
      for (const bool reset : {false, true}) {
        const auto want = lookup_diff::diff(kId, before, after, &registry, reset);
        const auto got = diff_components_to_yrs_mutations(kId, before, after, &registry, reset);
        expect_json(as_json(got.mutations), as_json(want.mutations));
        EXPECT_EQ(got.exact, want.exact);
      }
      const auto both = diff_components_both_ways(kId, before, after, &registry);
      expect_json(as_json(both.forward), as_json(lookup_diff::diff(kId, before, after, &registry, false).mutations));
      // The inverse must equal a plain diff with the two sides swapped. It is computed without
      // reset, like the forward list, so a field gained going forward becomes a null write going
      // back.
      expect_json(as_json(both.inverse), as_json(lookup_diff::diff(kId, after, before, &registry, false).mutations));
      // The EXPECT checks do not stop the test, so this ends it after the first bad pair instead
      // of printing failures for up to 3000 of them.
      if (HasFailure()) return;
    }
  }
}

// ---- inline edits

TEST(CoalesceEntityEdit, KeepsFirstBeforeAndLatestAfter) {
  World world;
  const Entity a = world.spawn_empty_entity();
  const Entity b = world.spawn_empty_entity();
  coalesce_entity_edit(world, a, json{{"t", "1"}}, json{{"t", "2"}});
  coalesce_entity_edit(world, a, json{{"t", "2"}}, json{{"t", "3"}});
  coalesce_entity_edit(world, b, json{{"t", "x"}}, json{{"t", "y"}});
  coalesce_entity_edit(world, a, json{{"t", "3"}}, json{{"t", "4"}});

  const auto* pending = world.resources().get<PendingEntityEdits>();
  ASSERT_NE(pending, nullptr);
  // Nothing inserted the resource beforehand, so the first edit created it with this window.
  EXPECT_EQ(pending->window, 800.0);
  ASSERT_EQ(pending->edits.size(), 2u);
  const auto& ea = pending->edits.at(a);
  EXPECT_EQ(ea.before.get(), json({{"t", "1"}}));
  EXPECT_EQ(ea.after.get(), json({{"t", "4"}}));
  EXPECT_EQ(ea.edit_count, 3u);
  EXPECT_EQ(ea.seen_count, 0u);
  EXPECT_EQ(ea.changed_at, 0.0);
  EXPECT_FALSE(ea.held);
  EXPECT_EQ(pending->edits.at(b).edit_count, 1u);
}

TEST(CoalesceEntityEdit, RepairsWindowAndSaturatesCount) {
  World world;
  const Entity a = world.spawn_empty_entity();
  auto& pending = world.resources().insert(PendingEntityEdits{});
  // A negative window is replaced by 800 on the next edit, while the entry already in the resource
  // is kept.
  pending.window = -5;
  // The count starts at the largest 64-bit value, where adding one would wrap to 0; it is expected
  // to stay at that maximum.
  pending.edits[a] = PendingEntityEdit{json(1), json(2), std::numeric_limits<std::uint64_t>::max(), 7, 10.0, true, {}, {}};
  coalesce_entity_edit(world, a, json(2), json(3));
  EXPECT_EQ(pending.window, 800.0);
  const auto& e = pending.edits.at(a);
  EXPECT_EQ(e.edit_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(e.before.get(), json(1));
  EXPECT_EQ(e.after.get(), json(3));
  // The host's bookkeeping is its own.
  EXPECT_EQ(e.seen_count, 7u);
  EXPECT_TRUE(e.held);
}

// ---- entity references

TEST(ComponentRefs, ResolveCreatesOnePlaceholderPerUnknownId) {
  const auto registry = fake_registry();
  World world;
  // This id appears both in start.target and in members, and both places must end up with the same
  // placeholder.
  const std::uint64_t unknown = 1ull << 32 | 40;
  const Entity known = world.spawn_empty_entity();
  world.bind_stable_id(1ull << 32 | 41, known);
  const json binding = {{"type", "line.binding"},
                        {"start", {{"target", unknown}}},
                        {"end", {{"target", 1ull << 32 | 41}}},
                        {"members", {unknown, 3, "x"}}};
  // Taken before the call to show that resolving alters the world and not only the returned JSON.
  const auto before_changes = world.change_count();
  const json first = component_json_resolve_refs(registry, binding, world);
  EXPECT_GT(world.change_count(), before_changes);
  const auto placeholder = world.resolve_entity(unknown);
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(world.alive(*placeholder));
  EXPECT_TRUE(world.pending().contains(*placeholder));
  EXPECT_EQ(world.entity_stable_id(*placeholder), unknown);
  // The resolved component holds the world's own entity bits in place of the stable ids. The 3 and
  // the "x" in members come through as they were.
  const json expected = {{"type", "line.binding"},
                         {"start", {{"target", placeholder->to_bits()}}},
                         {"end", {{"target", known.to_bits()}}},
                         {"members", {placeholder->to_bits(), 3, "x"}}};
  expect_json(first, expected);
  expect_json(binding["start"]["target"], json(unknown));  // the input is copied, not changed

  // By now the placeholder is bound to the unknown id, so a second pass must find it again and add
  // no further pending entity.
  const auto pending_before = world.pending().size();
  expect_json(component_json_resolve_refs(registry, binding, world), expected);
  EXPECT_EQ(world.pending().size(), pending_before);
}

TEST(ComponentRefs, ResolveLeavesWhatItCannotUse) {
  const auto registry = fake_registry();
  World world;
  // Each row must come back unchanged, whether the fault lies in the type, in the shape along the
  // path or in the kind or size of the number. The last one, 4294967296.5, is above 2^32 and is
  // refused for not being an integer.
  const json cases[] = {
      {{"start", {{"target", 1ull << 32 | 9}}}},                        // no type
      {{"type", 5}, {"start", {{"target", 1ull << 32 | 9}}}},          // type not a string
      {{"type", "transform"}, {"start", {{"target", 1ull << 32 | 9}}}},  // no paths for the key
      {{"type", "line.binding"}, {"start", 1ull << 32 | 9}},            // path stops at a number
      {{"type", "line.binding"}, {"start", {{"target", 12}}}},          // below 2^32: not an entity
      {{"type", "line.binding"}, {"start", {{"target", -3}}}},
      {{"type", "line.binding"}, {"start", {{"target", 4294967296.5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    expect_json(component_json_resolve_refs(registry, c, world), c);
  }
  EXPECT_TRUE(world.pending().empty());
  // The world is new, so a count of 0 shows that none of the rows spawned a placeholder or touched
  // anything else.
  EXPECT_EQ(world.change_count(), 0u);
}

TEST(ComponentRefs, WithStableIdsRewritesBoundEntities) {
  const auto registry = fake_registry();
  World world;
  const Entity line = world.spawn_empty_entity();
  const Entity bound = world.spawn_empty_entity();
  const Entity unbound = world.spawn_empty_entity();
  // Only one of the two targets gets a stable id: its bits are rewritten to 4294967373 wherever
  // they occur, while the unbound entity keeps its own bits in the output.
  world.bind_stable_id(1ull << 32 | 77, bound);
  (void)registry.lookup("line.binding")
      ->insert_from_json(world, line,
                         {{"type", "line.binding"},
                          {"start", {{"target", bound.to_bits()}}},
                          {"end", {{"target", unbound.to_bits()}}},
                          {"members", {bound.to_bits(), 5}}});
  const auto out = component_json_with_stable_ids(world, registry, line, "line.binding");
  ASSERT_TRUE(out);
  expect_json(*out, {{"type", "line.binding"},
                     {"start", {{"target", 1ull << 32 | 77}}},
                     {"end", {{"target", unbound.to_bits()}}},
                     {"members", {1ull << 32 | 77, 5}}});
  // A registered key that this entity does not hold and a key without a factory both give an empty
  // optional.
  EXPECT_FALSE(component_json_with_stable_ids(world, registry, line, "transform"));
  EXPECT_FALSE(component_json_with_stable_ids(world, registry, line, "no.such.key"));
}

TEST(ComponentRefs, RefFieldsOfKnownAndUnknownKeys) {
  const auto registry = fake_registry();
  EXPECT_EQ(component_entity_ref_fields(registry, "line.binding"),
            (std::vector<std::string_view>{"start.target", "end.target", "members"}));
  // Having no reference paths and being unregistered look the same to the caller: an empty list in
  // both cases.
  EXPECT_TRUE(component_entity_ref_fields(registry, "transform").empty());
  EXPECT_TRUE(component_entity_ref_fields(registry, "no.such.key").empty());
}

// ---- pre-spawning

TEST(PrespawnCommandEntities, SpawnsExactlyTheMissingSpawnEntities) {
  World world;
  const Entity live = world.spawn_empty_entity();
  (void)world.insert(live, StoredJson{{{"k", json(1)}}});
  // Neither this entity nor the next comes from the world, so they are dead at the start. Only the
  // first is named by a Spawn command, and only it may be alive afterwards.
  const Entity far(12, 3);
  const Entity removed(13, 1);
  const std::vector<WorldCommand> commands = {
      WorldCommand::Spawn{far.to_bits(), {}},
      WorldCommand::Spawn{live.to_bits(), {}},
      WorldCommand::SetComponent{removed.to_bits(), json{{"type", "locked"}}},
      WorldCommand::Spawn{7, {}},  // not an entity value
  };
  prespawn_command_entities(world, commands);
  EXPECT_TRUE(world.alive(far));
  EXPECT_FALSE(world.alive(removed));
  ASSERT_NE(world.get<StoredJson>(live), nullptr);  // a live entity keeps its components
  // The id 7 is not an entity value, so its Spawn must be skipped without leaving a live entity at
  // that index.
  EXPECT_FALSE(world.store().live_at(7).has_value());
}

}  // namespace
