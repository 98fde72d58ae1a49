#pragma once
// The eraser: while the primary button is held it collects every pen, marker
// and brush stroke the pointer path comes within 8 screen pixels of, and the
// release removes them whole in one commit. A short trail fades behind the
// pointer; a ring of the eraser's reach follows it while the button is up.

#include <optional>
#include <unordered_set>
#include <vector>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/pen-element/stroke_building.hpp"

namespace tarvel::plugin_eraser {

using ecs::Entity;

struct EraserTrailSegment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double time = 0;
};

// The world radius of 8 screen pixels.
float eraser_radius(float zoom);

// Every stroke within `r` of (x, y), in the three kinds' order: through the
// world bounds index when there is one, else a pass over every stroke.
std::vector<Entity> eraser_hit_strokes(const core::World& world, core::ElementBehaviors behaviors, float x, float y,
                                       float r, bool use_index = true);

class EraserTool final : public core::ToolHandler {
 public:
  explicit EraserTool(plugin_pen_element::InkClock clock = &plugin_pen_element::wall_clock_ms) : clock_(std::move(clock)) {}

  std::string_view id() const override { return "eraser"; }
  std::string_view icon() const override { return "eraser"; }
  std::optional<std::string_view> shortcut() const override { return "KeyE"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json&) override {}

  std::vector<EraserTrailSegment> trail;
  std::vector<Entity> pending;  // in the order first hit
  std::optional<std::pair<float, float>> last_point;
  bool dragging = false;

 private:
  void collect(core::ToolContext& ctx, float x, float y, float r);
  void reset();
  void prune(double now);
  void draw_overlays(core::ToolState& state, float x, float y, double now) const;

  std::unordered_set<Entity> pending_set_;
  plugin_pen_element::InkClock clock_;
};

}  // namespace tarvel::plugin_eraser
