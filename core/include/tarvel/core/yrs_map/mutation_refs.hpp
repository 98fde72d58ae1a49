#pragma once
// Entity references inside component JSON, between local entities and
// stable ids, and the entities a batch of spawn commands needs up front.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::core {
class ComponentRegistry;
}

namespace tarvel::core::yrs_map {

// Dotted paths of the key's entity references; empty for an unknown key.
// The views live as long as the registry.
std::vector<std::string_view> component_entity_ref_fields(const ComponentRegistry& registry, std::string_view key);

// The entity's component under `key` with its references turned into stable
// ids; none when the entity lacks the component. Values that name no bound
// entity stay as they are.
std::optional<nlohmann::json> component_json_with_stable_ids(const World& world, const ComponentRegistry& registry,
                                                             Entity entity, std::string_view key);

// A copy with its references turned into local entity bits. An id the world
// does not know gets a pending placeholder entity. Values below 2^32 never
// name an entity and stay as they are.
nlohmann::json component_json_resolve_refs(const ComponentRegistry& registry, const nlohmann::json& component,
                                           World& world);

// Spawns an empty entity at exactly the entity of each spawn command whose
// entity is not alive, so the batch can be applied in any order.
void prespawn_command_entities(World& world, std::span<const WorldCommand> commands);

}  // namespace tarvel::core::yrs_map
