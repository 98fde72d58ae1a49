#pragma once
// The frame tool: drag a box for a free-size frame, or choose a size preset
// whose rectangle follows the pointer and is placed by a click (or at the
// view centre, with a zoom onto it). Frames are titled "Frame 1", "Frame 2", ...

#include <cstdint>
#include <optional>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/frame/components.hpp"

namespace tarvel::plugin_frame {

class FrameTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "frame"; }
  std::optional<std::string_view> shortcut() const override { return "KeyF"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void activate(core::ToolContext& ctx) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  // The preset frame centred on (x, y); the tool is idle again afterwards.
  core::ToolResponse frame_tool_spawn(float x, float y, core::ToolState& state);
  void frame_tool_draw_drag_overlay(core::ToolState& state) const;

  float drag_start_x = 0.0f, drag_start_y = 0.0f;
  float drag_current_x = 0.0f, drag_current_y = 0.0f;
  std::uint32_t title_counter = 1;
  std::optional<FrameSizePreset> preset;
  bool dragging = false;
  bool landscape = false;
  bool spawn_requested = false;
  bool focus = false;

 private:
  std::string next_title();
};

}  // namespace tarvel::plugin_frame
