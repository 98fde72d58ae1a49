#pragma once
// Applying world commands to the world through the component registry:
// localizing stable-form commands, applying local-form ones, their inverses
// and the change hooks that run after a command.

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/apply_error.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::core {

// Binds every id that the batch spawns before any command of it is localized.
void reserve_spawn_entities(World& world, std::span<const WorldCommand> commands);
// Stable form -> local form; none for a command whose entity is unbound
// (Despawn, AddComponent, RemoveComponent, SetComponent).
std::optional<WorldCommand> localize_world_command(World& world, const ComponentRegistry& registry,
                                                   const WorldCommand& command);
// The same, in place: the command's components are rewritten rather than copied.
std::optional<WorldCommand> localize_world_command(World& world, const ComponentRegistry& registry,
                                                   WorldCommand&& command);

// Applies a local-form command. A failed command leaves the world as it was.
ApplyResult apply_world_command_core(const ComponentRegistry& registry, World& world, const WorldCommand& command);
ApplyResult insert_component_json(const ComponentRegistry& registry, World& world, Entity e,
                                  const nlohmann::json& component);
// The components a spawn inserts, in insertion order (pointers into the list).
std::vector<const nlohmann::json*> spawn_insert_order(const ComponentRegistry& registry,
                                                      std::span<const utils::JsonBox> components);
std::expected<Entity, ApplyError> spawn_world_command_core(const ComponentRegistry& registry, World& world, Entity e,
                                                           std::span<const utils::JsonBox> components);
void run_component_change_hooks(const ComponentRegistry& registry, World& world, const WorldCommand& command);

// The commands that undo a local-form command, computed before it is applied.
std::vector<WorldCommand> world_command_inverse(const ComponentRegistry& registry, const World& world,
                                                const WorldCommand& command);
// Applies a local-form command and returns its inverse.
std::expected<std::vector<WorldCommand>, ApplyError> apply_world_command_with_inverse(
    const ComponentRegistry& registry, World& world, const WorldCommand& command);

}  // namespace tarvel::core
