/*
 * Records pointer positions as timed points of a trail in the world and reports them to the host
 * as "preview" events. A press sets `drawing`, moves add points while it is set, and a release
 * clears it. Pruning runs both when a point is added and on `update`, so old points also go while
 * the pointer rests.
 */
#include "tarvel/renderer/tools/laser.hpp"

#include <variant>
#include <vector>

#include "tarvel/core/laser_trail.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::renderer::tools {

namespace {

using nlohmann::json;

constexpr float kByteToUnit = 0.003921569f;  // 1 / 255

core::ToolResponse with_preview(json preview, bool consumed) {
  core::ToolResponse response;
  response.host_events.push_back(core::HostEvent{"preview", std::move(preview)});
  response.consumed = consumed;
  return response;
}

core::ToolResponse laser_point_response(LaserTool& tool, core::ToolContext& ctx) {
  const core::Vec2 p = laser_record_point(tool, ctx);
  return with_preview({{"laser", {{"x", p.x}, {"y", p.y}, {"color", tool.color}}}}, true);
}

}  // namespace

core::Vec2 laser_record_point(LaserTool& tool, core::ToolContext& ctx) {
  // One clock reading serves both the new point and the pruning, so the point just added has age
  // zero when the trail is pruned.
  const double now = tool.now_ms();
  const core::Vec2 p = ctx.input.world_position;
  core::LaserTrails& trails = core::laser_trails_mut(ctx.world);
  core::laser_trail_add_point(trails, kLocalTrailKey, p.x, p.y, now, tool.color);
  core::laser_trails_prune(trails, now);
  ctx.state.changed = true;
  return p;
}

core::ToolResponse LaserTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (std::holds_alternative<core::PointerDown>(event)) {
    drawing = true;
    return laser_point_response(*this, ctx);
  }
  if (std::holds_alternative<core::PointerMove>(event)) {
    if (drawing) return laser_point_response(*this, ctx);
    // A move without a press reports only the cursor and stays unconsumed.
    const core::Vec2 p = ctx.input.world_position;
    return with_preview({{"cursor", {{"x", p.x}, {"y", p.y}}}, {"mode", "cursor"}}, false);
  }
  if (std::holds_alternative<core::PointerUp>(event)) {
    drawing = false;
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

core::ToolResponse LaserTool::update(core::ToolContext& ctx) {
  if (auto* trails = ctx.world.resources().get<core::LaserTrails>()) core::laser_trails_prune(*trails, now_ms());
  return core::tool_response_empty();
}

void LaserTool::apply_options(const nlohmann::json& options) { laser_apply_options(*this, options); }

void laser_apply_options(LaserTool& tool, const nlohmann::json& options) {
  if (!options.is_object()) return;
  const auto it = options.find("color");
  if (it == options.end() || !it->is_array()) return;
  std::vector<float> numbers;
  for (const json& v : *it) {
    // Entries that are not numbers are skipped before the count, and any count other than three
    // leaves the colour as it was.
    if (v.is_number()) numbers.push_back(v.get<float>());
  }
  if (numbers.size() != 3) return;
  // One component above 1 makes the whole colour count as bytes: [255, 0, 51] becomes about [1, 0,
  // 0.2], while [1, 0, 0.2] is taken as it stands.
  const bool bytes = numbers[0] > 1 || numbers[1] > 1 || numbers[2] > 1;
  for (std::size_t i = 0; i < 3; ++i) tool.color[i] = bytes ? numbers[i] * kByteToUnit : numbers[i];
}

}  // namespace tarvel::renderer::tools
