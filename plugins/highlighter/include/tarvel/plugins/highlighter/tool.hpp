#pragma once
// The marker tool: samples the pointer while the primary button is held and
// keeps a live stroke whose settled part freezes every 300 ms of drawing
// (simplified once), so each sample only re-assembles the last stretch; the
// release commits one smoothed, simplified stroke.

#include <memory>
#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/pen-element/stroke_building.hpp"

namespace tarvel::plugin_highlighter {

// Simplified (when final and above 4 points), smoothed at gentle bends, the end hook folded.
std::vector<LinePoint> build_highlighter_stroke(std::span<const LinePoint> points, float zoom, bool final);

class HighlighterTool final : public core::ToolHandler {
 public:
  explicit HighlighterTool(plugin_pen_element::InkClock clock = &plugin_pen_element::wall_clock_ms);

  std::string_view id() const override { return "highlighter"; }
  std::optional<std::string_view> shortcut() const override { return "KeyH"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;

  std::vector<LinePoint> points;
  std::vector<LinePoint> frozen;
  std::size_t frozen_count = 0;
  double last_update_ms = 0;
  double elapsed_ms = 0;
  StrokeColor color{1.0f, 0.922f, 0.231f, 1.0f};
  std::size_t preview_point_count = 0;
  float thickness = 20.0f;
  float opacity = 0.4f;
  float zoom = 1.0f;
  bool drawing = false;
  bool points_changed = false;

 private:
  void update_live(core::ToolState& state, double now);
  void reset_points();
  plugin_pen_element::InkClock clock_;
};

std::unique_ptr<core::ToolHandler> make_highlighter_tool();

}  // namespace tarvel::plugin_highlighter
