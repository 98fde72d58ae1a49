#pragma once
// The one commit path of the host: each world command with its inverse as a
// commit action, a batch applied with the plugins' despawn hooks, and the
// small queries the desktop calls around commits.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// {"forward": [...], "inverse": [...]} of one command against the world as it
// is now; none when the command leaves nothing to record.
std::optional<nlohmann::json> command_history_pair(const CanvasHost& host, const core::WorldCommand& command,
                                                   const core::ComponentRegistry& registry);

// Applies the commands in order and reports them as one "world_commit". Each
// action is built just before its command runs and kept only when the
// command took effect, so the document never receives what the world refused.
void apply_world_commands(CanvasHost& host, std::span<const core::WorldCommand> commands,
                          const core::ComponentRegistry& registry);

// One command of a batch: despawns go through the plugins' hooks, which
// collect into `after_despawn` by plugin id. Answers whether it took effect.
bool apply_batch_command(CanvasHost& host, const core::WorldCommand& command, const core::ComponentRegistry& registry,
                         std::map<std::string, std::vector<Entity>, std::less<>>& after_despawn);
void run_after_despawns(CanvasHost& host, const std::map<std::string, std::vector<Entity>, std::less<>>& collected);

std::optional<nlohmann::json> selection_snapshot(CanvasHost& host);
std::optional<core::Rect> entity_selection_frame(CanvasHost& host, Entity e);
bool is_text_editing(const core::ToolState& state);

}  // namespace tarvel::renderer
