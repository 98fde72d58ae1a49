#include "tarvel/core/client_ids.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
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

void command_entities_to_stable_ids(const World& world, const ComponentRegistry* registry, json& command) {
  if (!command.is_object()) return;
  const auto entity = command.find("entity");
  if (entity == command.end()) return;
  const auto bits = json_fields::unsigned_integer(*entity);
  if (!bits) return;
  if (*bits >= kLowWord) *entity = world.stable_id_from_entity_bits(*bits);
  if (registry == nullptr) return;
  const auto rewrite = [&](json& component) {
    const json* type = json_fields::member(component, "type");
    if (type == nullptr || !type->is_string()) return;
    const auto* factory = registry->lookup(type->get_ref<const std::string&>());
    if (factory == nullptr) return;
    for (const auto path : factory->entity_ref_fields()) entity_path_bits_to_stable_ids(world, component, path);
  };
  if (auto it = command.find("component"); it != command.end()) rewrite(*it);
  if (auto it = command.find("components"); it != command.end() && it->is_array()) {
    for (auto& c : *it) rewrite(c);
  }
}

void commit_actions_to_stable_ids(const World& world, const ComponentRegistry* registry, json& actions) {
  if (!actions.is_array()) return;
  for (auto& action : actions) {
    if (!action.is_object()) continue;
    for (const char* list : {"forward", "inverse"}) {
      const auto it = action.find(list);
      if (it == action.end() || !it->is_array()) continue;
      for (auto& command : *it) command_entities_to_stable_ids(world, registry, command);
    }
  }
}

}  // namespace tarvel::core
