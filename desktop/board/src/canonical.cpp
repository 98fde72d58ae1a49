#include "tarvel/desktop/board/canonical.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board {

void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::span<const core::WorldCommand> commands) {
  const core::ComponentRegistry& registry = plugins.components;
  core::reserve_spawn_entities(host.world, commands);
  bool despawned = false;
  for (const core::WorldCommand& command : commands) {
    auto local = core::localize_world_command(host.world, registry, command);
    if (!local) continue;
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      despawned = true;
      if (const auto entity = ecs::Entity::from_bits(despawn->entity)) {
        core::despawn_entity_tree(host.world, registry, *entity);
      }
      continue;
    }
    if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied) {
      utils::log(utils::LogLevel::Error, "tarvel::board::canonical",
                 "canonical desktop apply failed: " + applied.error().debug_string());
    }
    core::run_component_change_hooks(registry, host.world, *local);
  }
  if (despawned) core::despawn_orphans(host.world);
  renderer::request_redraw(host);
}

}  // namespace tarvel::desktop::board
