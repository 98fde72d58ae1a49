#include "tarvel/plugins/freedraw/tool.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_freedraw {

std::unique_ptr<core::ToolHandler> make_freedraw_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"freedraw", "", std::nullopt, {"color", "size", "thinning", "smoothing"}});
}

}  // namespace tarvel::plugin_freedraw
