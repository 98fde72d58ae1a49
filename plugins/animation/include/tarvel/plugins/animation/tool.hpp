#pragma once
// The "animation" tool: with a file path chosen through its options, a click places a 200 × 200
// element at the pointer and a drag one whose size is the drag's larger side; then "select".

#include <string>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_animation {

class AnimationTool final : public core::ToolHandler {
 public:
  static constexpr float kDragThreshold = 20.0f;

  std::string_view id() const override { return "animation"; }
  std::string_view icon() const override { return "animation"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  // The drag preview.
  core::ToolResponse update(core::ToolContext& ctx) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::string file_path;
  float start_x = 0, start_y = 0;
  float current_x = 0, current_y = 0;
  bool dragging = false;
};

}  // namespace tarvel::plugin_animation
