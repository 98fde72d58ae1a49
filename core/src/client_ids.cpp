#include "tarvel/core/client_ids.hpp"

#include <limits>
#include <unordered_map>

#include "tarvel/utils/json.hpp"

#include "json_fields.hpp"
#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/ecs/first_generation.hpp"

namespace tarvel::core {

using nlohmann::json;

namespace {
constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;
}

std::optional<StableId> next_client_entity_id(ClientIdAllocation& ids, const World& world) {
  if (!ids.client_ordinal) return std::nullopt;
  std::uint64_t start;
  if (ids.client_id_counter) {
    start = *ids.client_id_counter;
  } else {
    const std::uint64_t base = *ids.client_ordinal * 65536 + 65536;  // wraps modulo 2^64
    const std::uint64_t low = world.max_stable_id_low32();
    start = base > std::numeric_limits<std::uint64_t>::max() - low ? std::numeric_limits<std::uint64_t>::max()
                                                                  : base + low;
  }
  ids.client_id_counter = start + 1;
  return kLowWord + (start % kLowWord);
}

Entity spawn_client_entity(ClientIdAllocation& ids, World& world) {
  if (const auto id = next_client_entity_id(ids, world)) return world.resolve_or_reserve_entity(*id);
  return world.spawn_empty_entity();
}

// Stable ids lie below 2^53 and the entity bits the store makes at or above
// it, so one comparison tells which of the two an interface value is. An id
// that another writer made at or above 2^53 is not sent out: its entity goes
// by its bits, which come back to it.
std::uint64_t stable_id_or_entity_bits(const World& world, Entity e) {
  const auto id = world.entity_stable_id(e);
  return id && *id < ecs::kFirstEntityBits ? *id : e.to_bits();
}

std::optional<Entity> resolve_entity_id(const World& world, std::uint64_t value) {
  if (value < ecs::kFirstEntityBits) return world.resolve_entity(value);
  const auto e = Entity::from_bits(value);
  if (e && world.alive(*e)) return e;
  return std::nullopt;
}

void entity_path_bits_to_stable_ids(const World& world, json& component, std::string_view path) {
  remap_entity_refs_at_path(component, path,
                            [&world](std::uint64_t bits) { return world.stable_id_from_entity_bits(bits); });
}

namespace {

// The value at a dotted path, or null when a step is missing or not an object.
json* value_at_path(json& value, std::string_view path) {
  json* at = &value;
  while (true) {
    const auto dot = path.find('.');
    if (!at->is_object()) return nullptr;
    const auto it = at->find(path.substr(0, dot));
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    path = path.substr(dot + 1);
  }
}

void remap_value(json& value, const RefMapping& mapping) {
  const auto bits = json_fields::unsigned_integer(value);
  if (!bits) return;
  if (const std::uint64_t mapped = mapping(*bits); mapped != *bits) value = mapped;
}

const ComponentFactory* factory_named(const ComponentRegistry* registry, const json* type) {
  if (registry == nullptr || type == nullptr || !type->is_string()) return nullptr;
  return registry->lookup(type->get_ref<const std::string&>());
}

void remap_at_paths(const ComponentFactory& factory, json& object, const RefMapping& mapping) {
  for (const auto path : factory.entity_ref_fields()) {
    json* at = value_at_path(object, path);
    if (at == nullptr) continue;
    if (at->is_array()) {
      for (auto& element : *at) remap_value(element, mapping);
    } else {
      remap_value(*at, mapping);
    }
  }
}

// Entity references of one component object, by its type's factory.
void remap_component_refs(const ComponentRegistry* registry, json& component, const RefMapping& mapping) {
  if (const auto* factory = factory_named(registry, json_fields::member(component, "type"))) {
    remap_at_paths(*factory, component, mapping);
  }
}

void remap_command(const ComponentRegistry* registry, json& command, const RefMapping& mapping) {
  if (!command.is_object()) return;
  const auto entity = command.find("entity");
  if (entity == command.end() || !json_fields::unsigned_integer(*entity)) return;
  remap_value(*entity, mapping);
  if (auto it = command.find("component"); it != command.end()) remap_component_refs(registry, *it, mapping);
  if (auto it = command.find("components"); it != command.end() && it->is_array()) {
    for (auto& c : *it) remap_component_refs(registry, c, mapping);
  }
}

// A document op: its entity, and the references in a whole component ("set_opaque") or in
// the one field a "set_field" writes.
void remap_op(const ComponentRegistry* registry, json& op, const RefMapping& mapping) {
  if (!op.is_object()) return;
  if (auto e = op.find("entity"); e != op.end()) remap_value(*e, mapping);
  const json* kind = json_fields::member(op, "op");
  if (kind == nullptr || !kind->is_string() || registry == nullptr) return;
  const auto value = op.find("value");
  if (value == op.end()) return;
  const std::string& op_kind = kind->get_ref<const std::string&>();
  if (op_kind == "set_opaque") {
    remap_component_refs(registry, *value, mapping);
    return;
  }
  const json* component = json_fields::member(op, "component");
  const json* field = json_fields::member(op, "field");
  if (op_kind != "set_field" || component == nullptr || field == nullptr || !component->is_string() ||
      !field->is_string()) {
    return;
  }
  const auto* factory = factory_named(registry, component);
  // Most components hold no references: their fields need no wrapping.
  if (factory == nullptr || factory->entity_ref_fields().empty()) return;
  // The field as a one-member object, so that the component's paths into it apply.
  const std::string& name = field->get_ref<const std::string&>();
  json wrapped = json::object();
  wrapped[name] = std::move(*value);
  remap_at_paths(*factory, wrapped, mapping);
  *value = std::move(wrapped[name]);
}

void remap_list(json& holder, const char* key, const auto& each) {
  const auto it = holder.find(key);
  if (it == holder.end() || !it->is_array()) return;
  for (auto& item : *it) each(item);
}

RefMapping to_stable_ids(const World& world) {
  return [&world](std::uint64_t value) { return world.stable_id_from_entity_bits(value); };
}

}  // namespace

void command_entities_to_stable_ids(const World& world, const ComponentRegistry* registry, json& command) {
  remap_command(registry, command, to_stable_ids(world));
}

void commit_actions_to_stable_ids(const World& world, const ComponentRegistry* registry, json& actions) {
  if (!actions.is_array()) return;
  const RefMapping mapping = to_stable_ids(world);
  for (auto& action : actions) {
    if (!action.is_object()) continue;
    for (const char* list : {"forward", "inverse"}) {
      remap_list(action, list, [&](json& c) { remap_command(registry, c, mapping); });
    }
  }
}

void remap_commit_entities(const ComponentRegistry* registry, json& payload, const RefMapping& mapping) {
  if (!payload.is_object()) return;
  const auto command = [&](json& c) { remap_command(registry, c, mapping); };
  const auto op = [&](json& o) { remap_op(registry, o, mapping); };
  remap_list(payload, "actions", [&](json& action) {
    if (!action.is_object()) return;
    remap_list(action, "forward", command);
    remap_list(action, "inverse", command);
    remap_list(action, "ops", op);
    remap_list(action, "inverse_ops", op);
  });
  remap_list(payload, "ops", op);
}

void commit_entities_to_stable_ids(const World& world, const ComponentRegistry* registry, json& payload) {
  remap_commit_entities(registry, payload, to_stable_ids(world));
}

std::size_t bind_commit_entities(ClientIdAllocation& ids, World& world, const ComponentRegistry* registry,
                                 std::span<json> commits, std::span<const CommitEntityValues> known) {
  // Entity bits lie at 2^53 and above, stable ids below.
  std::unordered_map<Entity, StableId> despawned;
  const auto unbound = [&](std::uint64_t value) -> std::optional<Entity> {
    if (value < ecs::kFirstEntityBits) return std::nullopt;
    const auto e = Entity::from_bits(value);
    if (!e || world.entity_stable_id(*e) || despawned.contains(*e)) return std::nullopt;
    return e;
  };
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (i < known.size() && known[i] == CommitEntityValues::stable_ids_only) continue;
    bool bits = false;
    bool waits = false;
    remap_commit_entities(registry, commits[i], [&](std::uint64_t value) {
      bits = bits || value >= ecs::kFirstEntityBits;
      waits = waits || unbound(value).has_value();
      return value;
    });
    if (waits && !ids.client_ordinal) return i;
    if (!bits) continue;
    // Bits of an entity bound since the commit was made are rewritten too.
    remap_commit_entities(registry, commits[i], [&](std::uint64_t value) {
      if (value < ecs::kFirstEntityBits) return value;
      if (const auto e = unbound(value)) {
        const StableId id = *next_client_entity_id(ids, world);
        // Bound both ways only while alive: an id naming a dead entity would stop a later
        // spawn of that id from making a fresh one.
        if (world.alive(*e)) {
          world.bind_stable_id(id, *e);
        } else {
          despawned.emplace(*e, id);
        }
      }
      const auto e = Entity::from_bits(value);
      if (const auto it = e ? despawned.find(*e) : despawned.end(); it != despawned.end()) return it->second;
      return world.stable_id_from_entity_bits(value);
    });
  }
  return commits.size();
}

}  // namespace tarvel::core
