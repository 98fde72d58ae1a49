/*
 * Turns component changes into lists of YrsMutation, either by comparing two snapshots of an
 * entity or by translating a JSON world command. A snapshot diff walks both sides in key order and
 * picks a strategy for each shared component from its storage mode: field by field, whole value,
 * or text with its blocks apart. The same walk can fill a second list that leads back from after
 * to before. Each MutationDiff also carries an `exact` flag, cleared where a value that is not an
 * object is written whole or a lost field is written as null.
 */
#include "tarvel/core/yrs_map/mutation_derive.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "../json_fields.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;
using utils::json_strict_equal;

namespace {

const json* string_type(const json& component) {
  const json* type = json_fields::member(component, "type");
  return type != nullptr && type->is_string() ? type : nullptr;
}

// A component without a string type gets field_lww here, but component_to_yrs_mutations then
// yields nothing for it, so the choice has no effect on the output.
StorageMode mode_of(const ComponentRegistry* registry, const json& component) {
  const json* type = string_type(component);
  if (type == nullptr) return StorageMode::field_lww;
  return mutation_storage_mode(registry, type->get_ref<const std::string&>());
}

void append(std::vector<YrsMutation>& out, std::vector<YrsMutation>&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Members of a crdt_text component other than "type" and "blocks".
void diff_text_fields(std::uint64_t entity, const std::string& key, const json& before, const json& after,
                      std::vector<YrsMutation>& out) {
  // The set removes names present on both sides and fixes the output order. Its views point into
  // the keys of before and after, which outlive it.
  std::set<std::string_view> names;
  for (const json* side : {&before, &after}) {
    for (const auto& [name, value] : side->items()) {
      if (name != "type" && name != "blocks") names.insert(name);
    }
  }
  for (const auto name : names) {
    const json* b = json_fields::member(before, name);
    const json* a = json_fields::member(after, name);
    if (b != nullptr && a != nullptr && json_strict_equal(*b, *a)) continue;
    if (a == nullptr) {
      out.push_back(YrsMutation::remove_text_field(entity, key, std::string(name)));
    } else {
      out.push_back(YrsMutation::set_text_field(entity, key, std::string(name), *a));
    }
  }
}

// Two missing members give two null pointers and count as equal; a member missing on one side only
// counts as a change.
bool blocks_equal(const json& before, const json& after) {
  const json* b = json_fields::member(before, "blocks");
  const json* a = json_fields::member(after, "blocks");
  if (b == nullptr || a == nullptr) return b == a;
  return json_strict_equal(*b, *a);
}

void diff_text(std::uint64_t entity, const std::string& key, const json& before, const json& after, MutationDiff& out) {
  if (!before.is_object() || !after.is_object()) {
    out.mutations.push_back(YrsMutation::set_opaque(entity, key, after));
    out.exact = false;
  } else if (!blocks_equal(before, after)) {
    // The whole component goes out when its blocks differ, and since that value already holds the
    // other members, they are not diffed separately.
    out.mutations.push_back(YrsMutation::set_opaque(entity, key, after));
  } else {
    diff_text_fields(entity, key, before, after, out.mutations);
  }
}

bool lost_a_field(const json& before, const json& after) {
  if (!before.is_object()) return false;
  for (const auto& [name, value] : before.items()) {
    if (name != "type" && !after.contains(name)) return true;
  }
  return false;
}

// One direction of a field_lww diff: the fields its factory always writes, the fields that
// differ (in key order), and the names that only the side it leaves has (written as null after
// the others).
struct FieldSide {
  // Null means the general write loop must skip this direction, because it was not asked for or
  // has already been written whole.
  MutationDiff* out = nullptr;
  std::vector<std::string> forced;
  // Points into the compared objects, so both must stay alive and unmodified until the mutations
  // are built.
  std::vector<std::pair<const std::string*, const json*>> sets;
  std::vector<std::string_view> gone;
  bool is_forced(std::string_view name) const { return std::ranges::find(forced, name) != forced.end(); }
};

// Both objects' members paired in key order, as in a merge (each keeps its members in key
// order): what each direction writes. Returns whether they differ at all, "type" included.
bool pair_fields(const json& before, const json& after, FieldSide& to_after, FieldSide& to_before) {
  // A side that is not an object is walked as an empty one, so each member of the other side turns
  // up as present on that side only.
  static const json::object_t kNone;
  const json::object_t& was = before.is_object() ? before.get_ref<const json::object_t&>() : kNone;
  const json::object_t& now = after.is_object() ? after.get_ref<const json::object_t&>() : kNone;
  const auto less = now.key_comp();
  bool differ = false;
  auto b = was.begin();
  auto a = now.begin();
  while (b != was.end() || a != now.end()) {
    // The end checks come before the key comparison so that an exhausted iterator is never
    // dereferenced. For before {a:1, b:2} and after {b:3, c:4}, the walk gives to_after the sets
    // b=3 and c=4 with a gone, and to_before the sets a=1 and b=2 with c gone.
    const bool only_before = a == now.end() || (b != was.end() && less(b->first, a->first));
    const bool only_after = !only_before && (b == was.end() || less(a->first, b->first));
    if (only_before) {
      differ = true;
      if (b->first != "type") {
        to_before.sets.emplace_back(&b->first, &b->second);
        to_after.gone.push_back(b->first);
      }
      ++b;
    } else if (only_after) {
      differ = true;
      if (a->first != "type") {
        to_after.sets.emplace_back(&a->first, &a->second);
        to_before.gone.push_back(a->first);
      }
      ++a;
    } else {
      if (!json_strict_equal(b->second, a->second)) {
        differ = true;
        // A differing "type" still makes the result true but is not listed as a field to write.
        if (a->first != "type") {
          to_after.sets.emplace_back(&a->first, &a->second);
          to_before.sets.emplace_back(&b->first, &b->second);
        }
      }
      ++a;
      ++b;
    }
  }
  return differ;
}

// A field_lww component both ways in one walk. `inverse` may be null. Two equal objects give
// nothing, found by the same walk that pairs their fields.
void diff_field_lww(std::uint64_t entity, const std::string& key, const json& before, const json& after,
                    const ComponentRegistry* registry, bool reset, MutationDiff& forward, MutationDiff* inverse) {
  FieldSide to_after;
  FieldSide to_before;
  // The object checks matter because null against an empty object also pairs without a difference,
  // yet must still be written.
  if (!pair_fields(before, after, to_after, to_before) && before.is_object() && after.is_object()) return;
  // A side that is not an object is written whole.
  if (after.is_object()) {
    to_after.out = &forward;
  } else {
    forward.mutations.push_back(YrsMutation::set_opaque(entity, key, after));
    forward.exact = false;
  }
  if (inverse != nullptr && before.is_object()) {
    to_before.out = inverse;
  } else if (inverse != nullptr) {
    inverse->mutations.push_back(YrsMutation::set_opaque(entity, key, before));
    inverse->exact = false;
  }
  // Without a registry or a factory for the key, nothing is forced and just the differing fields
  // are written.
  const ComponentFactory* factory = registry != nullptr ? registry->lookup(key) : nullptr;
  if (factory != nullptr && to_after.out) to_after.forced = factory->changed_fields(before, after);
  if (factory != nullptr && to_before.out) to_before.forced = factory->changed_fields(after, before);
  // With `reset` a component that lost a field is removed and written again whole.
  if (to_after.out && reset && lost_a_field(before, after)) {
    // The removal has to precede the rewrite, or it would wipe the fields just set. Clearing the
    // target afterwards keeps the loop below from writing them a second time, and `exact` is not
    // cleared on this path.
    forward.mutations.push_back(YrsMutation::remove_component(entity, key));
    append(forward.mutations, component_to_yrs_mutations(entity, after, StorageMode::field_lww));
    to_after.out = nullptr;
  }
  if (to_before.out && reset && lost_a_field(after, before)) {
    inverse->mutations.push_back(YrsMutation::remove_component(entity, key));
    append(inverse->mutations, component_to_yrs_mutations(entity, before, StorageMode::field_lww));
    to_before.out = nullptr;
  }
  static const json::object_t kNone;
  const json::object_t& was = before.is_object() ? before.get_ref<const json::object_t&>() : kNone;
  const json::object_t& now = after.is_object() ? after.get_ref<const json::object_t&>() : kNone;
  // Each direction is paired with the object it leads to, which is where the forced fields take
  // their values from.
  for (auto [side, target] : {std::pair{&to_after, &now}, std::pair{&to_before, &was}}) {
    if (!side->out) continue;
    for (const auto& [name, value] : side->sets) {
      // Forced fields are left to the next loop, which would otherwise write a differing one
      // twice.
      if (!side->is_forced(*name)) side->out->mutations.push_back(YrsMutation::set_field(entity, key, *name, *value));
    }
    for (const auto& name : side->forced) {
      // A forced name that the target lacks is not written here; if the other side had it, it is
      // in `gone` and is written as null below.
      if (const auto it = target->find(name); it != target->end()) {
        side->out->mutations.push_back(YrsMutation::set_field(entity, key, name, it->second));
      }
    }
    for (const auto name : side->gone) {
      side->out->mutations.push_back(YrsMutation::set_field(entity, key, std::string(name), nullptr));
      // A null member is not the same as an absent one, so applying these mutations does not
      // reproduce the target strictly.
      side->out->exact = false;
    }
  }
}

// The components of both snapshots in key order, each diff made both ways when `inverse` is
// given.
void diff_snapshots(std::uint64_t entity, const ComponentSnapshot& before, const ComponentSnapshot& after,
                    const ComponentRegistry* registry, bool reset, MutationDiff& forward, MutationDiff* inverse) {
  // The merge relies on both snapshots iterating in ascending key order; otherwise a shared key
  // could come out as a removal plus an addition.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    const bool only_before = a == after.end() || (b != before.end() && b->first < a->first);
    const bool only_after = !only_before && (b == before.end() || a->first < b->first);
    // When the key is on the before side only, the after iterator may be at its end, so it must
    // not be read.
    const std::string& key = only_before ? b->first : a->first;
    if (only_before) {
      forward.mutations.push_back(YrsMutation::remove_component(entity, key));
      // The inverse of a removal is the full old component. Its mutations take their key from the
      // value's own "type", not from the snapshot key, so a value without a string type adds none.
      if (inverse) append(inverse->mutations, component_to_yrs_mutations(entity, b->second, mutation_storage_mode(registry, key)));
      ++b;
      continue;
    }
    const StorageMode mode = mutation_storage_mode(registry, key);
    if (only_after) {
      append(forward.mutations, component_to_yrs_mutations(entity, a->second, mode));
      if (inverse) inverse->mutations.push_back(YrsMutation::remove_component(entity, key));
      ++a;
      continue;
    }
    const json& bv = b->second;
    const json& av = a->second;
    if (mode == StorageMode::field_lww && bv.is_object() && av.is_object()) {
      // Its own walk tells equal objects apart: no whole comparison first.
      diff_field_lww(entity, key, bv, av, registry, reset, forward, inverse);
    } else if (!json_strict_equal(bv, av)) {
      // Equal values produce nothing in any mode. The field_lww case is reached only when at least
      // one side is not an object, since pairs of objects took the branch above.
      switch (mode) {
        case StorageMode::crdt_text:
          diff_text(entity, key, bv, av, forward);
          // Swapping the arguments gives the way back, and each direction keeps its own `exact`
          // flag.
          if (inverse) diff_text(entity, key, av, bv, *inverse);
          break;
        case StorageMode::opaque:
          forward.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
          if (inverse) inverse->mutations.push_back(YrsMutation::set_opaque(entity, key, bv));
          break;
        case StorageMode::field_lww:
          diff_field_lww(entity, key, bv, av, registry, reset, forward, inverse);
          break;
      }
    }
    ++a;
    ++b;
  }
}

}  // namespace

// Without a registry, or for a stored mode matching neither named case, the component is treated
// as field_lww.
StorageMode mutation_storage_mode(const ComponentRegistry* registry, std::string_view key) {
  if (registry == nullptr) return StorageMode::field_lww;
  switch (component_storage_mode(*registry, key)) {
    case static_cast<std::uint8_t>(StorageMode::opaque):
      return StorageMode::opaque;
    case static_cast<std::uint8_t>(StorageMode::crdt_text):
      return StorageMode::crdt_text;
    default:
      return StorageMode::field_lww;
  }
}

// Writes a component as if nothing of it existed before. Fields already stored but absent from
// this value are not cleared, so a caller that needs them gone must remove the component first, as
// the reset path of the diff does.
std::vector<YrsMutation> component_to_yrs_mutations(std::uint64_t entity, const json& component, StorageMode mode) {
  const json* type = string_type(component);
  if (type == nullptr) return {};
  const auto& key = type->get_ref<const std::string&>();
  if (mode != StorageMode::field_lww) return {YrsMutation::set_opaque(entity, key, component)};
  std::vector<YrsMutation> out;
  // nlohmann's object keeps its members in ascending byte order.
  for (const auto& [name, value] : component.items()) {
    if (name != "type") out.push_back(YrsMutation::set_field(entity, key, name, value));
  }
  // A component holding only its "type" has no field to set, so it is written whole; otherwise its
  // presence would leave no mutation at all.
  if (out.empty()) out.push_back(YrsMutation::set_opaque(entity, key, component));
  return out;
}

// A command with an unknown tag, a missing or non-string type, or an entity that does not read as
// an unsigned integer gives an empty list, not an error.
std::vector<YrsMutation> world_command_to_yrs_mutations(const json& command, const ComponentRegistry* registry) {
  const json* type = json_fields::member(command, "type");
  const json* entity_json = json_fields::member(command, "entity");
  if (type == nullptr || !type->is_string() || entity_json == nullptr) return {};
  const auto entity = json_fields::unsigned_integer(*entity_json);
  if (!entity) return {};
  const auto& tag = type->get_ref<const std::string&>();
  std::vector<YrsMutation> out;
  if (tag == "spawn") {
    // The entity is created before its components are written, and those follow in array order.
    out.push_back(YrsMutation::create(*entity));
    if (const json* components = json_fields::member(command, "components");
        components != nullptr && components->is_array()) {
      for (const auto& c : *components) append(out, component_to_yrs_mutations(*entity, c, mode_of(registry, c)));
    }
  } else if (tag == "despawn") {
    out.push_back(YrsMutation::delete_entity(*entity));
  } else if (tag == "add_component" || tag == "set_component") {
    // Adding and setting translate alike: just the fields the command carries are written, with no
    // comparison against the current component.
    if (const json* c = json_fields::member(command, "component")) {
      out = component_to_yrs_mutations(*entity, *c, mode_of(registry, *c));
    }
  } else if (tag == "remove_component") {
    if (const json* key = json_fields::member(command, "component_type"); key != nullptr && key->is_string()) {
      out.push_back(YrsMutation::remove_component(*entity, key->get<std::string>()));
    }
  }
  return out;
}

// The reset flag decides how a lost field_lww field is expressed. Going from {a:1, b:2} to {a:1},
// it gives a component removal followed by a=1 when true, and b=null with `exact` cleared when
// false.
MutationDiff diff_components_to_yrs_mutations(std::uint64_t entity, const ComponentSnapshot& before,
                                              const ComponentSnapshot& after, const ComponentRegistry* registry,
                                              bool reset_on_removed_field) {
  MutationDiff out;
  diff_snapshots(entity, before, after, registry, reset_on_removed_field, out, nullptr);
  return out;
}

// Drops the `exact` flag, so the caller cannot tell from the result whether a lost field was
// written as null.
std::vector<YrsMutation> diff_components_to_yrs_mutations_plain(std::uint64_t entity, const ComponentSnapshot& before,
                                                                const ComponentSnapshot& after,
                                                                const ComponentRegistry* registry) {
  return diff_components_to_yrs_mutations(entity, before, after, registry, false).mutations;
}

// Resetting avoids the nulls, but `exact` can still come back false when a text or field_lww
// component's new value is not an object.
MutationDiff diff_components_to_yrs_mutations_exact(std::uint64_t entity, const ComponentSnapshot& before,
                                                    const ComponentSnapshot& after,
                                                    const ComponentRegistry* registry) {
  return diff_components_to_yrs_mutations(entity, before, after, registry, true);
}

// Runs without the reset, so a field added by the change is written as null in the inverse, not
// removed. The inverse list is in ascending component key order like the forward one, not in
// reverse.
ChangeMutations diff_components_both_ways(std::uint64_t entity, const ComponentSnapshot& before,
                                          const ComponentSnapshot& after, const ComponentRegistry* registry) {
  MutationDiff forward;
  MutationDiff inverse;
  diff_snapshots(entity, before, after, registry, false, forward, &inverse);
  return {std::move(forward.mutations), std::move(inverse.mutations)};
}

}  // namespace tarvel::core::yrs_map
