#pragma once
// Local undo and redo for boards without a canonical document writer: one
// stored history entry replayed against the world and reported as a commit
// that does not enter the undo stack again.

#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// What systems do in answer to a history step the world has just taken is no edit of its own:
// the local edit mark goes, and the history step mark stays to the end of the next frame.
void mark_history_step(CanvasHost& host);

// True when at least one action of the entry was applied; the caller moves
// the entry to the other stack then, and back onto its own otherwise.
bool apply_history_step(CanvasHost& host, const nlohmann::json& entry, bool undo);

// Stable-form world commands equal in effect to the mutations: the spawns of
// created entities first, in creation order, each with its finished components.
std::vector<core::WorldCommand> history_commands_from_mutations(const CanvasHost& host,
                                                                const core::ComponentRegistry& registry,
                                                                const std::vector<core::YrsMutation>& mutations);

}  // namespace tarvel::renderer
