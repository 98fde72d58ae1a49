#pragma once
// Bringing the world in line with the board's canonical document.

#include <span>

#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::desktop::board {

// Applies commands that came from the document: spawns are reserved first,
// a command whose entity is unknown is skipped, a despawn removes the entity
// with its descendants, a failed command is logged and the rest still run;
// orphans go after any despawn, and a redraw is requested.
void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::span<const core::WorldCommand> commands);

}  // namespace tarvel::desktop::board
