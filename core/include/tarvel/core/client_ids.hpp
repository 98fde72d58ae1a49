#pragma once
// Entity values at the host boundary: stable ids allocated by this client,
// entity values coming in from the interface side and going out in commits.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"

namespace tarvel::core {

class ComponentRegistry;

// The canvas host's stable-id allocation state. Only the board session sets
// the ordinal (from the realtime session's "id_ordinal"), which restarts the
// counter.
struct ClientIdAllocation {
  std::optional<std::uint64_t> client_ordinal;
  std::optional<std::uint64_t> client_id_counter;  // none: unstarted

  void set_client_ordinal(std::uint64_t ordinal) {
    client_ordinal = ordinal;
    client_id_counter.reset();
  }
};

// The next stable id this client allocates, in [2^32, 2^33); none without an
// ordinal.
std::optional<StableId> next_client_entity_id(ClientIdAllocation& ids, const World& world);
// A new element's entity: bound to a fresh client id when one can be had,
// otherwise an empty entity without a stable id.
Entity spawn_client_entity(ClientIdAllocation& ids, World& world);

// The entity's stable id when it has one, else its entity bits.
std::uint64_t stable_id_or_entity_bits(const World& world, Entity e);
// A value from the interface side: a bound stable id, else live entity bits.
std::optional<Entity> resolve_entity_id(const World& world, std::uint64_t value);

// Rewrites one entity-reference path of a component object from entity bits
// to stable ids.
void entity_path_bits_to_stable_ids(const World& world, nlohmann::json& component, std::string_view path);
// Rewrites the entity values of one command object for leaving the process.
// `registry` may be null, which leaves the components unchanged.
void command_entities_to_stable_ids(const World& world, const ComponentRegistry* registry, nlohmann::json& command);
// The same over every command of the "forward" and "inverse" lists of each
// element of a commit's "actions" array.
void commit_actions_to_stable_ids(const World& world, const ComponentRegistry* registry, nlohmann::json& actions);

}  // namespace tarvel::core
