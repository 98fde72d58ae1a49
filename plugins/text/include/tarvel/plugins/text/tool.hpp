#pragma once
// The text tool ("text", key T): a click drops a 200-wide text box at the
// pointer, a drag of more than 20 units each way draws the box's rectangle,
// shown meanwhile as a closed polyline preview. Hands over to "select".

#include <array>
#include <utility>

#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_text {

inline constexpr float kTextToolMinDrag = 20.0f;
inline constexpr float kTextToolClickWidth = 200.0f;

struct TextToolState {
  std::pair<float, float> drag_start{0, 0};
  std::pair<float, float> drag_end{0, 0};
  std::array<float, 4> preview_color{0.12f, 0.47f, 0.92f, 1.0f};
  float preview_width = 2.0f;
  bool dragging = false;
};

class TextTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "text"; }
  std::string_view icon() const override { return ""; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  std::optional<std::string_view> shortcut() const override { return "KeyT"; }
  void apply_options(const nlohmann::json&) override {}

  TextToolState state;
};

core::ToolResponse text_tool_input(TextToolState& tool, const core::ToolInputEvent& event, core::ToolContext& ctx);
void text_tool_deactivate(TextToolState& tool, core::ToolContext& ctx);
// The rectangle from drag start to drag end as a closed polyline under "polyline.preview".
void text_tool_set_rect_preview(const TextToolState& tool, core::ToolState& state);

}  // namespace tarvel::plugin_text
