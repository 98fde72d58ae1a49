#pragma once
// The brush tool.

#include <memory>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_freedraw {

std::unique_ptr<core::ToolHandler> make_freedraw_tool();

}  // namespace tarvel::plugin_freedraw
