/*
 * Translates entity references inside component JSON between a world's local entity bits and
 * stable ids, in both directions. The registry names the paths that hold references for each
 * component key, and both directions walk those same paths. A separate pass spawns the entities
 * that a batch of commands names.
 */
#include "tarvel/core/yrs_map/mutation_refs.hpp"

#include "tarvel/utils/json.hpp"

#include "../json_fields.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {
// The first id that needs more than 32 bits: 4294967295 stays as it is when references are
// resolved, 4294967296 is looked up.
constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;
}

std::vector<std::string_view> component_entity_ref_fields(const ComponentRegistry& registry, std::string_view key) {
  const auto* factory = registry.lookup(key);
  // An unregistered key yields no paths, so its component passes through both conversions
  // unchanged.
  if (factory == nullptr) return {};
  const auto paths = factory->entity_ref_fields();
  return {paths.begin(), paths.end()};
}

std::optional<json> component_json_with_stable_ids(const World& world, const ComponentRegistry& registry,
                                                   Entity entity, std::string_view key) {
  auto component = component_json_by_key(registry, world, entity, key);
  if (!component) return std::nullopt;
  for (const auto path : component_entity_ref_fields(registry, key)) {
    entity_path_bits_to_stable_ids(world, *component, path);
  }
  return component;
}

json component_json_resolve_refs(const ComponentRegistry& registry, const json& component, World& world) {
  json copy = component;
  const json* type = json_fields::member(copy, "type");
  // The type picks the reference paths; without a string there, the copy goes back unresolved.
  if (type == nullptr || !type->is_string()) return copy;
  const auto paths = component_entity_ref_fields(registry, type->get_ref<const std::string&>());
  const RefMapping to_local = [&world](std::uint64_t id) {
    // A placeholder for a small number would bind junk that no entity can ever claim.
    if (id < kLowWord) return id;
    return world.resolve_or_create_pending(id).to_bits();
  };
  for (const auto path : paths) remap_entity_refs_at_path(copy, path, to_local);
  return copy;
}

void prespawn_command_entities(World& world, std::span<const WorldCommand> commands) {
  for (const auto& command : commands) {
    const auto* spawn = command.as<WorldCommand::Spawn>();
    if (spawn == nullptr) continue;
    const auto entity = Entity::from_bits(spawn->entity);
    // Bits that form no entity are skipped, and one already alive is not spawned again.
    if (entity && !world.alive(*entity)) world.world_spawn_at(*entity);
  }
}

}  // namespace tarvel::core::yrs_map
