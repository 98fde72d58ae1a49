/*
 * Turns pointer input into a freehand brush stroke. A primary press starts a stroke, held moves
 * add spaced samples, and each kept move rebuilds the outline shown as a named preview in the tool
 * state. Release turns the same samples into one spawn command whose component holds the finished
 * outline, while Escape or deactivation drops them. The sample list and the drawing flag carry the
 * stroke between events, so release, Escape and deactivation each reset both and remove the
 * preview.
 */
#include "tarvel/plugins/freedraw/tool.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_freedraw {

// Returns true only if the sample was stored. The spacing is 2 / zoom in world units, held between
// 0.5 and 5: 2 at zoom 1, 0.5 at zoom 10. The first two samples skip the distance test, so a very
// short stroke still has two.
bool FreedrawTool::capture(float x, float y, float pressure) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const float d = std::clamp(2.0f / std::max(zoom, 0.1f), 0.5f, 5.0f);
  if (points.size() >= 2 && std::hypot(x - points.back().x, y - points.back().y) < d) return false;
  points.push_back({x, y, std::isfinite(pressure) ? std::clamp(pressure, 0.0f, 1.0f) : 0.5f});
  return true;
}

void FreedrawTool::refresh_preview(core::ToolState& state) const {
  if (points.size() < 2) {
    state.remove_named(kFreedrawPreviewName);
    return;
  }
  if (auto outline = freehand_outline(points, options.outline)) {
    state.set_named(std::string(kFreedrawPreviewName), FreedrawPreview{std::move(*outline), options.color});
  }
}

core::ToolResponse FreedrawTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  zoom = ctx.input.zoom;
  const auto p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    drawing = true;
    points.clear();
    (void)capture(p.x, p.y, down->pressure);
    // At most one sample exists here, so this takes down any preview left under the name.
    refresh_preview(ctx.state);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    // A move without the primary button is not consumed, but it leaves the stroke open.
    if (!drawing || (move->buttons & 1) == 0) return core::tool_response_empty();
    if (capture(p.x, p.y, move->pressure)) refresh_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !drawing) return core::tool_response_empty();
    drawing = false;
    ctx.state.remove_named(kFreedrawPreviewName);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    // Must run before the samples are cleared, since the outline is built from them.
    auto outline = freehand_outline(points, options.outline);
    points.clear();
    core::ToolResponse r = core::tool_response_consumed();
    // The element's reader needs at least three points, so a smaller outline spawns nothing; the
    // release still counts as consumed.
    if (!outline || outline->size() <= 2) return r;
    const StrokeColor& c = options.color;
    nlohmann::json component{{"type", kFreedrawKey},
                             {"points", plugin_pen_element::points_json(*outline)},
                             {"color", {{"r", utils::json_f32(c[0])}, {"g", utils::json_f32(c[1])},
                                        {"b", utils::json_f32(c[2])}, {"a", utils::json_f32(c[3])}}}};
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape" || !drawing) return core::tool_response_empty();
    drawing = false;
    ctx.state.remove_named(kFreedrawPreviewName);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    points.clear();
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

void FreedrawTool::deactivate(core::ToolContext& ctx) {
  drawing = false;
  points.clear();
  ctx.state.remove_named(kFreedrawPreviewName);
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

void FreedrawTool::apply_options(const nlohmann::json& o) {
  // A missing or non-numeric value leaves the option as it was. Unit options are clamped to 0..1;
  // the others only get a floor of 1.
  const auto number = [&](const char* key, float& into, bool unit) {
    const auto* v = utils::json_member(o, key);
    if (v == nullptr || !v->is_number()) return;
    const float f = utils::json_number_or(v, into);
    into = unit ? std::clamp(f, 0.0f, 1.0f) : std::max(f, 1.0f);
  };
  number("size", options.outline.size, false);
  number("thinning", options.outline.thinning, true);
  number("smoothing", options.outline.smoothing, true);
  number("streamline", options.outline.streamline, true);
  number("taperStart", options.outline.taper_start, true);
  number("taperEnd", options.outline.taper_end, true);
  // A colour that is present but unreadable becomes opaque black; without the key the current
  // colour stays.
  if (const auto* c = utils::json_member(o, "color")) options.color = plugin_pen_element::tool_option_color(*c, {0, 0, 0, 1});
}

std::unique_ptr<core::ToolHandler> make_freedraw_tool() { return std::make_unique<FreedrawTool>(); }

}  // namespace tarvel::plugin_freedraw
