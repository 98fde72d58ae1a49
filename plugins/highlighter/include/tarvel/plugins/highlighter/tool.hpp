#pragma once
// The marker tool.

#include <memory>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_highlighter {

std::unique_ptr<core::ToolHandler> make_highlighter_tool();

}  // namespace tarvel::plugin_highlighter
