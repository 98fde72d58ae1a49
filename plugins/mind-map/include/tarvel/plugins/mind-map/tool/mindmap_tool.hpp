#pragma once
// The mind-map tool: places one root with an empty label, at the pointer on
// a primary press or at the view centre when the application asks with
// {"spawn": true}, and hands over to "select" with the root being edited.

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_mind_map {

class MindMapTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "mindmap"; }
  std::string_view icon() const override { return "mindmap"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  // "spawn": true asks for a root on the next update; no value clears the request.
  void apply_options(const nlohmann::json& options) override;

  bool spawn_pending = false;
};

// The response that places a new root at (x, y): selected and in label editing.
core::ToolResponse mindmap_root_spawn(float x, float y);

}  // namespace tarvel::plugin_mind_map
