#pragma once
// Carrying out what a tool answered: the tool switch, world commands with
// history, pasted elements with their followers and groups, the selection of
// what was pasted, the tool's events, one "world_commit", the zoom target.

#include "tarvel/core/tools/tool_response.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

void host_apply_tool_response(CanvasHost& host, core::ToolResponse response);

}  // namespace tarvel::renderer
