/*
 * Lets the user place an animation by a click or a drag. A press records the start point, moves
 * update the current one, update() redraws the preview rectangle from both, and the release turns
 * them into a spawn command and hands over to the "select" tool. Without a file path from
 * apply_options no drag begins.
 */
#include "tarvel/plugins/animation/tool.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_animation {
namespace {

using nlohmann::json;

// std::fmin and std::fmax pass over a NaN operand.
float lo(float a, float b) { return std::fmin(a, b); }
// With one NaN operand the other is returned, so hi(NaN, 3) is 3.
float hi(float a, float b) { return std::fmax(a, b); }

// The host switches to "select" right after, so this tool's next frame step never comes to
// take the preview down.
void end_drag(AnimationTool& tool, core::ToolState& state) {
  tool.dragging = false;
  state.clear_overlays();
  state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

}  // namespace

void AnimationTool::apply_options(const json& options) {
  // An absent or non-string "filePath" leaves the earlier path in place.
  if (auto path = utils::json_string_member(options, "filePath")) file_path = std::move(*path);
}

void AnimationTool::deactivate(core::ToolContext& ctx) { end_drag(*this, ctx.state); }

core::ToolResponse AnimationTool::update(core::ToolContext& ctx) {
  // Cleared on each update, so the rectangle of the previous one does not pile up under the new
  // one.
  ctx.state.clear_overlays();
  if (dragging)
    ctx.state.push_overlay(core::OutlineRect{lo(start_x, current_x), lo(start_y, current_y), hi(start_x, current_x),
                                             hi(start_y, current_y)});
  return core::tool_response_empty();
}

core::ToolResponse AnimationTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    // The press is still consumed when no file is chosen, but dragging stays false, so the
    // following move and release are ignored.
    if (file_path.empty()) return core::tool_response_consumed();
    dragging = true;
    start_x = current_x = p.x;
    start_y = current_y = p.y;
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    // Either source may report the held primary button: bit 0 of the event's mask or the tracked
    // input state.
    if (!dragging || !((move->buttons & 1) || core::is_primary_button_pressed(ctx.input)))
      return core::tool_response_empty();
    current_x = p.x;
    current_y = p.y;
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (!dragging || up->button != 0) return core::tool_response_empty();
    // Resets only the flag, overlays and cursor; the start and current points stay valid for the
    // code below.
    end_drag(*this, ctx.state);
    float x = current_x, y = current_y, size = 200.0f;
    // Movement on one axis is enough to count as a drag. From (10, 20) to (110, 60) the centre is
    // (60, 40) and the size 100, the longer side. A shorter movement keeps the release point and
    // size 200.
    if (std::fabs(current_x - start_x) > kDragThreshold || std::fabs(current_y - start_y) > kDragThreshold) {
      const float x0 = lo(start_x, current_x), x1 = hi(start_x, current_x);
      const float y0 = lo(start_y, current_y), y1 = hi(start_y, current_y);
      x = (x0 + x1) / 2.0f;
      y = (y0 + y1) / 2.0f;
      size = hi(x1 - x0, y1 - y0);
    }
    json component{{"type", "animation"},
                   {"x", utils::json_f32(x)},
                   {"y", utils::json_f32(y)},
                   {"size", utils::json_f32(size)},
                   {"filePath", file_path}};
    core::ToolResponse r = core::tool_response_consumed();
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
    r.next_tool = "select";
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    // Escape leaves the tool even when no drag is under way.
    if (key->key != "Escape" && key->code != "Escape") return core::tool_response_empty();
    end_drag(*this, ctx.state);
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  return core::tool_response_empty();
}

}  // namespace tarvel::plugin_animation
