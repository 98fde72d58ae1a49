/*
 * Turns a pointer drag into a response that spawns one layout container and names select as the
 * next tool. A press of button 0 records the start corner, moves update the current corner and
 * redraw a single frame overlay, and the release of button 0 removes the overlay and returns the
 * spawn. The flag dragging ties these steps together: moves and releases without it get an empty
 * response. Activating, deactivating and Escape clear it, so an abandoned drag spawns nothing.
 */
#include "tarvel/plugins/layout/tool.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_layout {

core::ToolResponse layout_tool_input(float cx, float cy, float width, float height) {
  using nlohmann::json;
  const auto pair = [](float a, float b) { return json::array({utils::json_f32(a), utils::json_f32(b)}); };
  std::vector<utils::JsonBox> components;
  components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "layout"}});
  components.emplace_back(json{{"type", "disable-shape-text"}});
  components.emplace_back(json{{"type", "layout"},
                               {"mode", "grid"},
                               {"gridColumns", 0},
                               {"gridRows", 0},
                               {"gapX", 16.0},
                               {"gapY", 16.0},
                               {"padding", {{"top", 24.0}, {"right", 24.0}, {"bottom", 24.0}, {"left", 24.0}}}});
  components.emplace_back(json{{"type", "transform"}, {"position", pair(cx, cy)}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}});
  components.emplace_back(json{{"type", "shape"},
                               {"shape", "rect"},
                               {"size", pair(width, height)},
                               {"fillColor", "#F8FAFC40"},
                               {"strokeColor", "#94A3B8"},
                               {"strokeWidth", 2.0}});
  core::ToolResponse r;
  r.commands.push_back(core::WorldCommand::Spawn{0, std::move(components)});
  r.next_tool = "select";
  r.consumed = true;
  return r;
}

void LayoutTool::layout_tool_preview(core::ToolState& state) const {
  // Clearing first makes each move replace the last frame instead of stacking a new one on it.
  state.clear_overlays();
  if (!dragging) return;
  // The frame rectangle alone: a drag preview has no handles to take.
  core::SelectionFrameItem frame;
  frame.handle_mode = 3;
  // The drag may run either way on each axis: from (100, 80) to (20, 10) gives min (20, 10) and
  // max (100, 80).
  frame.min_x = std::min(start_x, current_x);
  frame.min_y = std::min(start_y, current_y);
  frame.max_x = std::max(start_x, current_x);
  frame.max_y = std::max(start_y, current_y);
  state.push_overlay(frame);
}

void LayoutTool::activate(core::ToolContext& ctx) {
  dragging = false;
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
}

void LayoutTool::deactivate(core::ToolContext& ctx) {
  dragging = false;
  ctx.state.clear_overlays();
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

core::ToolResponse LayoutTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    dragging = true;
    // Current starts equal to start, so a release without a move measures 0 x 0 and takes the
    // default size.
    start_x = current_x = p.x;
    start_y = current_y = p.y;
    layout_tool_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (std::holds_alternative<core::PointerMove>(event)) {
    if (!dragging) return core::tool_response_empty();
    current_x = p.x;
    current_y = p.y;
    layout_tool_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !dragging) return core::tool_response_empty();
    dragging = false;
    ctx.state.clear_overlays();
    // The size comes from the last press or move; the position of the release itself is not used.
    const float w = std::fabs(current_x - start_x), h = std::fabs(current_y - start_y);
    // Both sides must pass the limit, so a long thin drag also gets the default size. Corners (10,
    // 20) and (110, 220), if far enough apart, give centre (60, 120) and size 100 x 200.
    if (w > kMinContainerDrag && h > kMinContainerDrag)
      return layout_tool_input((start_x + current_x) / 2.0f, (start_y + current_y) / 2.0f, w, h);
    // The press point becomes the centre of the default container, not its corner.
    return layout_tool_input(start_x, start_y, kNewContainerWidth, kNewContainerHeight);
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event); key && key->code == "Escape" && dragging) {
    dragging = false;
    ctx.state.clear_overlays();
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

}  // namespace tarvel::plugin_layout
