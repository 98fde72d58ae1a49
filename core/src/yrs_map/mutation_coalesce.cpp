/*
 * Folds successive edits of one entity into a single entry of the world's PendingEntityEdits
 * resource and keeps that entry's fields in place while other component writes arrive. The first
 * edit fixes the before value; later ones replace the after value and add to the list of touched
 * fields. That list then drives the masking: in an incoming write of the same component, the
 * listed fields are swapped for the values the world has now, and the values the write carried are
 * kept in the entry.
 */
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"

#include <algorithm>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core::yrs_map {

namespace {

// Only ever adds names, so a field that changes and later returns to its first value stays listed.
// When either value is not an object there are no members to compare, and kWholeComponent is noted
// instead.
void note_changed_fields(std::vector<std::string>& fields, const nlohmann::json& before, const nlohmann::json& after) {
  const auto note = [&](const std::string& name) {
    if (std::ranges::find(fields, name) == fields.end()) fields.push_back(name);
  };
  if (!before.is_object() || !after.is_object()) return note(std::string(kWholeComponent));
  for (const auto& [name, value] : after.items()) {
    const auto was = before.find(name);
    if (name != "type" && (was == before.end() || !utils::json_strict_equal(*was, value))) note(name);
  }
  for (const auto& [name, value] : before.items()) {
    if (!after.contains(name)) note(name);
  }
}

}  // namespace

void coalesce_entity_edit(World& world, Entity entity, const nlohmann::json& before, const nlohmann::json& after,
                          bool in_editor) {
  auto& pending = world.resources().get_or_insert_with<PendingEntityEdits>([] { return PendingEntityEdits{}; });
  // Written as a negation so that NaN falls back to the default as well as zero and negative
  // windows.
  if (!(pending.window > 0.0)) pending.window = kPendingEditWindowMs;
  if (const auto it = pending.edits.find(entity); it != pending.edits.end()) {
    auto& edit = it->second;
    note_changed_fields(edit.fields, before, after);
    // The entry's before is left alone: x going 1 to 2 and then 2 to 3 leaves before at 1 and
    // after at 3.
    edit.after = after;
    edit.held = edit.held || in_editor;
    if (edit.edit_count != std::numeric_limits<std::uint64_t>::max()) ++edit.edit_count;
    return;
  }
  PendingEntityEdit edit;
  edit.before = before;
  edit.after = after;
  edit.held = in_editor;
  note_changed_fields(edit.fields, before, after);
  pending.edits.emplace(entity, std::move(edit));
}

void join_pending_edit_fields(World& world, Entity entity, std::string_view component,
                              std::initializer_list<std::string_view> fields) {
  auto* pending = world.resources().get<PendingEntityEdits>();
  if (!pending) return;
  const auto it = pending->edits.find(entity);
  if (it == pending->edits.end()) return;
  auto& edit = it->second;
  if (utils::json_string_member(edit.before.get(), "type") != component) return;
  for (std::string_view name : fields)
    if (std::ranges::find(edit.fields, name) == edit.fields.end()) edit.fields.emplace_back(name);
}

// A listed field that values lacks is erased, so absence is carried over too.
nlohmann::json with_field_values(nlohmann::json component, const std::vector<std::string>& fields,
                                 const nlohmann::json& values) {
  if (std::ranges::find(fields, kWholeComponent) != fields.end() || !component.is_object() || !values.is_object()) {
    return values;
  }
  for (const std::string& name : fields) {
    if (const auto it = values.find(name); it != values.end()) {
      component[name] = *it;
    } else {
      component.erase(name);
    }
  }
  return component;
}

void hold_pending_edit_fields(World& world, const ComponentRegistry& registry, WorldCommand& command) {
  auto* set = command.as<WorldCommand::SetComponent>();
  auto* pending = world.resources().get<PendingEntityEdits>();
  if (!set || !pending) return;
  const auto e = Entity::from_bits(set->entity);
  const auto it = e ? pending->edits.find(*e) : pending->edits.end();
  if (it == pending->edits.end()) return;
  PendingEntityEdit& edit = it->second;
  nlohmann::json& incoming = set->component.get();
  const auto key = utils::json_string_member(incoming, "type");
  if (!key || utils::json_string_member(edit.before.get(), "type") != key) return;
  if (mutation_storage_mode(&registry, *key) == StorageMode::crdt_text) return;
  const auto shown = component_json_by_key(registry, world, *e, *key);
  if (!shown) return;
  // The document's values of the edit's fields, as the write has them.
  edit.document = utils::JsonBox(with_field_values(nlohmann::json::object(), edit.fields, incoming));
  // Must follow the capture of edit.document, since it overwrites incoming. With fields [x], an
  // incoming {x:5, y:2} and a shown {x:9, y:1}, the document keeps {x:5} and the write becomes
  // {x:9, y:2}.
  incoming = with_field_values(std::move(incoming), edit.fields, *shown);
}

}  // namespace tarvel::core::yrs_map
