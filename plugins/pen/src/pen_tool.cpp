/*
 * Turns pointer events into pen strokes. A press starts a list of raw samples, moves extend it,
 * and the release returns one spawn command. The live preview and the commit both pass the raw
 * samples through the same stroke building and handle steps, so the user sees the shape that will
 * be spawned. The drawing flag ties the events together: without a press, moves, releases and
 * Escape are left unconsumed.
 */
#include "tarvel/plugins/pen/pen_tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/pen-element/stroke_building.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_pen {

namespace ink = plugin_pen_element;

// Returns an empty list for fewer than two samples, which callers take as nothing to draw. Two
// samples come back unchanged.
std::vector<LinePoint> build_pen_stroke(std::span<const LinePoint> samples, float zoom) {
  if (samples.size() <= 1) return {};
  std::vector<LinePoint> p(samples.begin(), samples.end());
  if (p.size() == 2) return p;
  // Each pass reads the previous one's values; two lists swap instead of a copy per pass.
  std::vector<LinePoint> next = p;
  // Only inner points move; both lists start with the same ends, so swapping keeps them fixed. A
  // middle y of 20 between two zeros goes 10, 5, 2.5, 1.25, 0.625.
  for (int pass = 0; pass < 5; ++pass) {
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
      next[i] = {0.25f * p[i - 1].first + 0.5f * p[i].first + 0.25f * p[i + 1].first,
                 0.25f * p[i - 1].second + 0.5f * p[i].second + 0.25f * p[i + 1].second};
    }
    p.swap(next);
  }
  if (p.size() > 4) p = ink::simplify_stroke(p, zoom, false);
  // Checked again because simplifying may have shortened the list.
  if (p.size() > 2) {
    p = ink::corner_smooth(p);
    ink::fold_end_hook(p);
  }
  return p;
}

void PenTool::update_preview(core::ToolState& state) const {
  if (points.size() < 2) return;
  std::vector<LinePoint> built = build_pen_stroke(points, zoom);
  if (built.size() < 2) {
    // Removes the earlier preview, which would otherwise stay on screen.
    state.remove_named(ink::kPenPreviewName);
    return;
  }
  // Must come before built is moved into the preview.
  auto handles = ink::stroke_handles(built);
  state.set_named(std::string(ink::kPenPreviewName),
                  ink::PenStrokePreview{std::move(built), std::move(handles),
                                        {color[0], color[1], color[2], std::clamp(opacity, 0.0f, 1.0f)}, thickness});
}

// Leaves points alone, since the release still builds from them afterwards; callers clear them.
void PenTool::stop(core::ToolState& state) {
  drawing = false;
  state.remove_named(ink::kPenPreviewName);
  state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

core::ToolResponse PenTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  zoom = ctx.input.zoom;
  const LinePoint at{ctx.input.world_position.x, ctx.input.world_position.y};
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    drawing = true;
    points.clear();
    if (ink::push_spaced_sample(points, at, ink::sample_spacing(zoom))) update_preview(ctx.state);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    if (!drawing || (move->buttons & 1) == 0) return core::tool_response_empty();
    if (ink::push_spaced_sample(points, at, ink::sample_spacing(zoom))) update_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    // The release position is not sampled, so the stroke ends at the last accepted sample.
    if (up->button != 0 || !drawing) return core::tool_response_empty();
    stop(ctx.state);
    std::vector<LinePoint> built = build_pen_stroke(points, zoom);
    points.clear();
    core::ToolResponse r = core::tool_response_consumed();
    if (built.size() < 2) return r;
    const auto handles = ink::stroke_handles(built);
    // Alpha comes from opacity; color[3] is not used.
    const ink::StrokeColor c{color[0], color[1], color[2], std::clamp(opacity, 0.0f, 1.0f)};
    r.commands.push_back(core::WorldCommand::Spawn{
        0, {utils::JsonBox(ink::stroke_component_json(ink::kPenGeometryKey, built, handles, c, thickness))}});
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape" || !drawing) return core::tool_response_empty();
    stop(ctx.state);
    points.clear();
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

void PenTool::deactivate(core::ToolContext& ctx) {
  points.clear();
  stop(ctx.state);
}

// A thickness or opacity that is no number keeps the old value, but an unreadable colour falls
// back to black.
void PenTool::apply_options(const nlohmann::json& options) {
  if (const auto* t = utils::json_member(options, "thickness"); t && t->is_number()) {
    thickness = std::max(utils::json_number_or(t, thickness), 1.0f);
  }
  if (const auto* o = utils::json_member(options, "opacity"); o && o->is_number()) {
    opacity = std::clamp(utils::json_number_or(o, opacity), 0.0f, 1.0f);
  }
  if (const auto* c = utils::json_member(options, "color")) color = ink::tool_option_color(*c, {0, 0, 0, 1});
}

}  // namespace tarvel::plugin_pen
