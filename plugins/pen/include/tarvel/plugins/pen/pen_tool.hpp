#pragma once
// The pen tool: one press-drag-release of the primary button is one pen
// stroke. Samples are rebuilt into a clean stroke after every accepted one
// and kept as the live preview; the release commits it as one spawn.

#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/pen-element/components.hpp"

namespace tarvel::plugin_pen {

using plugin_pen_element::LinePoint;

// Smoothing, simplification, corner-aware smoothing and the end-hook fold.
std::vector<LinePoint> build_pen_stroke(std::span<const LinePoint> samples, float zoom);

class PenTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "pen"; }
  std::optional<std::string_view> shortcut() const override { return "KeyP"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::vector<LinePoint> points;
  plugin_pen_element::StrokeColor color{0.0f, 0.0f, 0.0f, 1.0f};
  float thickness = 5.0f;
  float opacity = 1.0f;
  float zoom = 1.0f;
  bool drawing = false;

 private:
  void update_preview(core::ToolState& state) const;
  void stop(core::ToolState& state);
};

}  // namespace tarvel::plugin_pen
