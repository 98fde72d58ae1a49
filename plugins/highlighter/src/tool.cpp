#include "tarvel/plugins/highlighter/tool.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_highlighter {

std::unique_ptr<core::ToolHandler> make_highlighter_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"highlighter", "", std::string_view("KeyH"), {"color", "thickness", "opacity"}});
}

}  // namespace tarvel::plugin_highlighter
