#pragma once
// The release of the select tool: ends what the press armed and the moves
// ran, committing a finished move, resize, rotation or handle edit as one
// undoable "world_commit", or turning a marquee or click into a selection.

#include <cstdint>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

core::ToolResponse select_pointer_up(core::ToolContext& ctx, SelectState& select, std::uint16_t button, bool shift);

// The "world_commit" event of one action; the inverse list is taken as given.
core::HostEvent select_world_commit(std::span<const core::WorldCommand> forward,
                                    std::span<const core::WorldCommand> inverse);

}  // namespace tarvel::renderer::tools
