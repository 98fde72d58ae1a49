#pragma once
// The layout tool: a drag draws a new auto-layout container (a click, or a drag of 10 or less
// either way, one of the default size centred on the press), then the board goes back to the
// select tool. Escape drops a drag.

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_layout {

inline constexpr float kNewContainerWidth = 480.0f;
inline constexpr float kNewContainerHeight = 320.0f;
inline constexpr float kMinContainerDrag = 10.0f;

class LayoutTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "layout"; }
  std::optional<std::string_view> shortcut() const override { return "KeyL"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void activate(core::ToolContext& ctx) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json&) override {}

  // The drag's rectangle over the canvas; nothing without a drag.
  void layout_tool_preview(core::ToolState& state) const;

  float start_x = 0.0f, start_y = 0.0f;
  float current_x = 0.0f, current_y = 0.0f;
  bool dragging = false;
};

// The container's spawn centred on (cx, cy), and the switch back to "select".
core::ToolResponse layout_tool_input(float cx, float cy, float width, float height);

}  // namespace tarvel::plugin_layout
