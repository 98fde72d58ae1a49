/*
 * Turns pointer input into highlighter strokes. While the primary button is held, handle_input
 * gathers spaced samples in points, and update_live turns them into a preview kept as named tool
 * state: a smoothed head that is rebuilt only now and then, followed by the newest raw samples.
 * Releasing the button builds the stroke again from all samples and returns it as a spawn command,
 * while Escape and deactivate drop it without one.
 */
#include "tarvel/plugins/highlighter/tool.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_highlighter {

namespace {

namespace ink = plugin_pen_element;

constexpr StrokeColor kMarkerYellow{1.0f, 0.922f, 0.231f, 1.0f};
constexpr double kFreezeMs = 300;
constexpr std::size_t kLiveTail = 12;

}  // namespace

// Gives an empty result for fewer than two points. With final set, five or more points are
// simplified first; update_live passes false because it has already simplified its head.
std::vector<LinePoint> build_highlighter_stroke(std::span<const LinePoint> in, float zoom, bool final) {
  if (in.size() < 2) return {};
  std::vector<LinePoint> p = final && in.size() > 4 ? ink::simplify_stroke(in, zoom, true)
                                                    : std::vector<LinePoint>(in.begin(), in.end());
  if (p.size() > 2) p = ink::corner_smooth(p);
  ink::fold_end_hook(p);
  return p;
}

HighlighterTool::HighlighterTool(ink::InkClock clock) : clock_(std::move(clock)) {
  points.reserve(256);
  frozen.reserve(256);
}

// Leaves points_changed and preview_point_count alone, so a new stroke must also set those. A
// last_update_ms of 0 marks that no preview update has happened yet.
void HighlighterTool::reset_points() {
  points.clear();
  frozen.clear();
  frozen_count = 0;
  last_update_ms = 0;
  elapsed_ms = 0;
}

void HighlighterTool::update_live(core::ToolState& state, double now) {
  const std::size_t n = points.size();
  // A preview needs two points, and is rebuilt only after a new sample or a changed count.
  if (n < 2 || (!points_changed && n == preview_point_count)) return;
  bool freeze = false;
  if (last_update_ms <= 0) {
    last_update_ms = now;
    freeze = true;
  } else {
    elapsed_ms += now - last_update_ms;
    last_update_ms = now;
    if (elapsed_ms >= kFreezeMs) {
      // Subtracting keeps the remainder: 280 ms plus 50 ms freezes the head and carries 30 ms into
      // the next interval.
      elapsed_ms -= kFreezeMs;
      freeze = true;
    }
  }
  if (freeze) {
    // The newest samples stay out of the head. With 15 samples a is 3, the first value that
    // freezes; with 40 it is 28 and the head holds samples 0 to 28.
    const std::size_t a = n >= kLiveTail ? n - kLiveTail : 0;
    if (a >= 3 && a > frozen_count) {
      const std::span<const LinePoint> head(points.data(), a + 1);
      frozen = build_highlighter_stroke(a >= 4 ? ink::simplify_stroke(head, zoom, true) : std::vector<LinePoint>(head.begin(), head.end()),
                                        zoom, false);
      // Counts raw samples, not the size of frozen, which simplifying and smoothing can change.
      frozen_count = a;
    }
  }
  std::vector<LinePoint> live = frozen;
  // Raw samples resume one before frozen_count, so 28 continues from index 27.
  const std::size_t from = frozen_count == 0 ? 0 : std::min(n - 1, frozen_count - 1);
  for (std::size_t i = from; i < n; ++i) {
    // Compares with the last kept point only, so consecutive samples at the same place add no
    // zero-length piece.
    if (!live.empty() && std::hypot(points[i].first - live.back().first, points[i].second - live.back().second) <= 0.001f) {
      continue;
    }
    live.push_back(points[i]);
  }
  if (live.size() < 2) {
    state.remove_named(kHighlighterPreviewName);
  } else {
    if (live.size() > 2) {
      live = ink::corner_smooth(live);
      ink::fold_end_hook(live);
    }
    // Must come before the call below, which moves live away.
    auto handles = ink::stroke_handles(live);
    state.set_named(std::string(kHighlighterPreviewName),
                    HighlighterStrokePreview{std::move(live), std::move(handles),
                                             {color[0], color[1], color[2], std::clamp(opacity, 0.0f, 1.0f)}, thickness});
  }
  preview_point_count = n;
  points_changed = false;
}

core::ToolResponse HighlighterTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  zoom = ctx.input.zoom;
  const LinePoint at{ctx.input.world_position.x, ctx.input.world_position.y};
  // Reports whether the sample was far enough from the earlier ones to be kept; the spacing
  // follows the current zoom.
  const auto capture = [&] {
    const bool added = ink::push_spaced_sample(points, at, ink::sample_spacing(zoom));
    if (added) points_changed = true;
    return added;
  };
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    drawing = true;
    points_changed = true;
    // Clears the previous stroke before the first capture. That single sample shows no preview
    // yet, since update_live needs two.
    reset_points();
    preview_point_count = 0;
    if (capture()) update_live(ctx.state, clock_());
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    if (!drawing || (move->buttons & 1) == 0) return core::tool_response_empty();
    if (capture()) update_live(ctx.state, clock_());
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !drawing) return core::tool_response_empty();
    drawing = false;
    ctx.state.remove_named(kHighlighterPreviewName);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    // Built from the raw points rather than from the preview, and before reset_points empties
    // them.
    std::vector<LinePoint> built = build_highlighter_stroke(points, zoom, true);
    reset_points();
    core::ToolResponse r = core::tool_response_consumed();
    // A click without a drag leaves one sample, so the event is consumed but nothing is spawned.
    if (built.size() < 2) return r;
    const auto handles = ink::stroke_handles(built);
    const StrokeColor c{color[0], color[1], color[2], std::clamp(opacity, 0.0f, 1.0f)};
    r.commands.push_back(core::WorldCommand::Spawn{
        0, {utils::JsonBox(ink::stroke_component_json(kHighlighterGeometryKey, built, handles, c, thickness))}});
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape" || !drawing) return core::tool_response_empty();
    drawing = false;
    ctx.state.remove_named(kHighlighterPreviewName);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    // The freeze counters keep their values here; the next press resets them before they are read
    // again.
    points.clear();
    frozen.clear();
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

void HighlighterTool::deactivate(core::ToolContext& ctx) {
  drawing = false;
  points_changed = false;
  points.clear();
  frozen.clear();
  preview_point_count = 0;
  ctx.state.remove_named(kHighlighterPreviewName);
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

// A missing or non-numeric thickness or opacity keeps its current value. Numbers are bounded: a
// thickness of 0.2 becomes 1 and an opacity of 1.7 becomes 1.
void HighlighterTool::apply_options(const nlohmann::json& options) {
  if (const auto* t = utils::json_member(options, "thickness"); t && t->is_number()) {
    thickness = std::max(utils::json_number_or(t, thickness), 1.0f);
  }
  if (const auto* o = utils::json_member(options, "opacity"); o && o->is_number()) {
    opacity = std::clamp(utils::json_number_or(o, opacity), 0.0f, 1.0f);
  }
  // Only the first three channels reach the stroke; its alpha comes from opacity.
  if (const auto* c = utils::json_member(options, "color")) color = ink::tool_option_color(*c, kMarkerYellow);
}

std::unique_ptr<core::ToolHandler> make_highlighter_tool() { return std::make_unique<HighlighterTool>(); }

}  // namespace tarvel::plugin_highlighter
