#include "tarvel/core/yrs_map/mutation_derive.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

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

bool blocks_equal(const json& before, const json& after) {
  const json* b = json_fields::member(before, "blocks");
  const json* a = json_fields::member(after, "blocks");
  if (b == nullptr || a == nullptr) return b == a;
  return json_strict_equal(*b, *a);
}

bool lost_a_field(const json& before, const json& after) {
  if (!before.is_object()) return false;
  for (const auto& [name, value] : before.items()) {
    if (name != "type" && !after.contains(name)) return true;
  }
  return false;
}

void diff_field_lww(std::uint64_t entity, const std::string& key, const json& before, const json& after,
                    const ComponentRegistry* registry, bool reset, MutationDiff& out) {
  std::vector<std::string> forced;
  if (registry != nullptr) {
    if (const auto* factory = registry->lookup(key)) forced = factory->changed_fields(before, after);
  }
  if (reset && lost_a_field(before, after)) {
    out.mutations.push_back(YrsMutation::remove_component(entity, key));
    append(out.mutations, component_to_yrs_mutations(entity, after, StorageMode::field_lww));
    return;
  }
  const auto is_forced = [&](std::string_view name) { return std::ranges::find(forced, name) != forced.end(); };
  for (const auto& [name, value] : after.items()) {
    if (name == "type" || is_forced(name)) continue;
    const json* old = json_fields::member(before, name);
    if (old != nullptr && json_strict_equal(*old, value)) continue;
    out.mutations.push_back(YrsMutation::set_field(entity, key, name, value));
  }
  for (const auto& name : forced) {
    if (const auto it = after.find(name); it != after.end()) {
      out.mutations.push_back(YrsMutation::set_field(entity, key, name, *it));
    }
  }
  if (!before.is_object()) return;
  for (const auto& [name, value] : before.items()) {
    if (name == "type" || after.contains(name)) continue;
    out.mutations.push_back(YrsMutation::set_field(entity, key, name, nullptr));
    out.exact = false;
  }
}

}  // namespace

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
  if (out.empty()) out.push_back(YrsMutation::set_opaque(entity, key, component));
  return out;
}

std::vector<YrsMutation> world_command_to_yrs_mutations(const json& command, const ComponentRegistry* registry) {
  const json* type = json_fields::member(command, "type");
  const json* entity_json = json_fields::member(command, "entity");
  if (type == nullptr || !type->is_string() || entity_json == nullptr) return {};
  const auto entity = json_fields::unsigned_integer(*entity_json);
  if (!entity) return {};
  const auto& tag = type->get_ref<const std::string&>();
  std::vector<YrsMutation> out;
  if (tag == "spawn") {
    out.push_back(YrsMutation::create(*entity));
    if (const json* components = json_fields::member(command, "components");
        components != nullptr && components->is_array()) {
      for (const auto& c : *components) append(out, component_to_yrs_mutations(*entity, c, mode_of(registry, c)));
    }
  } else if (tag == "despawn") {
    out.push_back(YrsMutation::delete_entity(*entity));
  } else if (tag == "add_component" || tag == "set_component") {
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

MutationDiff diff_components_to_yrs_mutations(std::uint64_t entity, const ComponentSnapshot& before,
                                              const ComponentSnapshot& after, const ComponentRegistry* registry,
                                              bool reset_on_removed_field) {
  MutationDiff out;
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
    if (b == before.end()) {
      append(out.mutations, component_to_yrs_mutations(entity, a->second, mode));
      continue;
    }
    const json& bv = b->second;
    const json& av = a->second;
    if (json_strict_equal(bv, av)) continue;
    switch (mode) {
      case StorageMode::crdt_text:
        if (!bv.is_object() || !av.is_object()) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
          out.exact = false;
        } else if (!blocks_equal(bv, av)) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
        } else {
          diff_text_fields(entity, key, bv, av, out.mutations);
        }
        break;
      case StorageMode::opaque:
        out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
        break;
      case StorageMode::field_lww:
        if (!av.is_object()) {
          out.mutations.push_back(YrsMutation::set_opaque(entity, key, av));
          out.exact = false;
        } else {
          diff_field_lww(entity, key, bv, av, registry, reset_on_removed_field, out);
        }
        break;
    }
  }
  return out;
}

std::vector<YrsMutation> diff_components_to_yrs_mutations_plain(std::uint64_t entity, const ComponentSnapshot& before,
                                                                const ComponentSnapshot& after,
                                                                const ComponentRegistry* registry) {
  return diff_components_to_yrs_mutations(entity, before, after, registry, false).mutations;
}

MutationDiff diff_components_to_yrs_mutations_exact(std::uint64_t entity, const ComponentSnapshot& before,
                                                    const ComponentSnapshot& after,
                                                    const ComponentRegistry* registry) {
  return diff_components_to_yrs_mutations(entity, before, after, registry, true);
}

}  // namespace tarvel::core::yrs_map
