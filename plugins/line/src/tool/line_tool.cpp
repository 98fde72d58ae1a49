/*
 * Turns pointer and key input into a line, from press through drag to release, and builds the
 * command that creates it. The gesture lives in state_: pointer_down resets it and fixes the
 * start, pointer_drag moves the end and refreshes the preview, and pointer_up emits the spawn
 * command. Hovering and dragging both pass their bind candidate through show_candidate, which
 * draws the anchor markers and remembers the element for the next move. The path cached by the
 * preview is what an elbow line is created from, so the preview has to be updated after each
 * change of an end.
 */
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/line_tool.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"
#include "tarvel/plugins/line-element/shape_json.hpp"
#include "tarvel/plugins/line-element/style_codes.hpp"
#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using nlohmann::json;

constexpr float kMinimumLength = 5.0f;
constexpr float kAxisSnapTan = 0.21255656f;  // tan 12°
// Added to squared distances, so it equals a distance of 10,000 units. An anchor whose line would
// cut through its own element loses to a clear one at ordinary distances.
constexpr float kThroughElementPenalty = 100'000'000.0f;

// The view points into the options object, so it must not outlive it. A missing key and a value
// that isn't a string both give nothing.
std::optional<std::string_view> text_option(const json& options, const char* key) {
  const auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::uint8_t> line_type_named(std::string_view name) {
  if (name == "straight" || name == "line") return kLineTypeStraight;
  if (name == "elbow" || name == "elbowH" || name == "elbowHorizontal") return kLineTypeElbow;
  if (name == "elbowV" || name == "elbowVertical") return kLineTypeElbowVertical;
  if (name == "curved" || name == "curve") return kLineTypeCurved;
  return std::nullopt;
}

// Leading '#'s dropped, then an unsigned 32-bit hexadecimal number; alpha 1.
std::optional<std::array<float, 4>> tool_color_from_text(std::string_view text) {
  const auto value = utils::hex_color_number(text);
  if (!value) return std::nullopt;
  // Each channel is one byte scaled to 0..1: FF8000 gives 1.0, about 0.502 and 0. Bits above the
  // lowest 24 are ignored.
  const auto channel = [&](int shift) { return static_cast<float>((*value >> shift) & 0xFF) / 255.0f; };
  return std::array<float, 4>{channel(16), channel(8), channel(0), 1.0f};
}

const char* side_name(BindingSide side) {
  switch (side) {
    case plugin_line_element::kSideRight: return "right";
    case plugin_line_element::kSideBottom: return "bottom";
    case plugin_line_element::kSideLeft: return "left";
    default: return "top";
  }
}

// A fixed point is also written as "fixedSide", with a "t" of 0.5 and the exact point in "local";
// a reader tells the two apart by "local".
json binding_end_json(const ToolBindingEnd& end) {
  json out{{"target", end.target.to_bits()},
           {"anchor", end.kind == kToolAutoCenter ? "autoCenter" : "fixedSide"},
           {"side", side_name(end.side)}};
  if (end.kind == kToolFixedSide) out["t"] = static_cast<double>(end.a);
  if (end.kind == kToolFixedPoint) {
    out["t"] = 0.5;
    out["local"] = json::array({static_cast<double>(end.a), static_cast<double>(end.b)});
  }
  return out;
}

}  // namespace

core::WorldCommand line_tool_spawn_command(const LineToolState& tool) {
  json line;
  if (tool.is_elbow()) {
    plugin_line_element::PolylineGeometry path;
    // Uses the path last shown, including its detours round obstacles, and falls back to the
    // simple path when no preview stored one.
    path.points = tool.cached_path.value_or(line_tool_simple_path(tool));
    path.color = tool.color;
    path.thickness = tool.thickness;
    path.pattern = tool.pattern;
    path.arrow = tool.arrow;
    path.arrow_style = tool.arrow_style;
    path.orthogonal = true;
    line = plugin_line_element::line_shape_to_json(plugin_line_element::LineShapePolyline{path, std::nullopt});
  } else {
    plugin_line_element::LineGeometry geometry;
    geometry.start_x = tool.start.first;
    geometry.start_y = tool.start.second;
    geometry.end_x = tool.end.first;
    geometry.end_y = tool.end.second;
    geometry.color = tool.color;
    geometry.thickness = tool.thickness;
    geometry.pattern = tool.pattern;
    geometry.arrow = tool.arrow;
    geometry.arrow_style = tool.arrow_style;
    if (tool.line_type == kLineTypeCurved) {
      // These must stay equal to the control points in line_tool_simple_path, or the created curve
      // would differ from the preview. The curve leaves the start and reaches the end
      // horizontally.
      geometry.ctrl1 = LinePoint{tool.end.first, tool.start.second};
      geometry.ctrl2 = LinePoint{tool.start.first, tool.end.second};
    }
    line = plugin_line_element::line_shape_to_json(plugin_line_element::LineShapeLine{geometry, std::nullopt});
  }
  core::WorldCommand::Spawn spawn;
  spawn.components.emplace_back(std::move(line));
  // The binding component is added only when an end is bound, and it names only the bound ends.
  if (tool.start_binding.bound() || tool.end_binding.bound()) {
    json binding{{"type", "line.binding"}};
    if (tool.start_binding.bound()) binding["start"] = binding_end_json(tool.start_binding);
    if (tool.end_binding.bound()) binding["end"] = binding_end_json(tool.end_binding);
    spawn.components.emplace_back(std::move(binding));
  }
  return core::WorldCommand{std::move(spawn)};
}

// Options are applied one by one: a missing key, a wrong type, an unknown line type or an
// unreadable color leaves the current setting as it is.
void LineTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  if (auto name = text_option(options, "lineType")) {
    if (auto type = line_type_named(*name)) state_.line_type = *type;
  }
  if (auto name = text_option(options, "arrow")) state_.arrow = plugin_line_element::parse_arrow_mode(*name);
  // The application's connector options give the arrow as on or off.
  if (const auto it = options.find("arrow"); it != options.end() && it->is_boolean()) {
    state_.arrow = it->get<bool>() ? plugin_line_element::kArrowEnd : plugin_line_element::kArrowNone;
  }
  if (auto name = text_option(options, "arrowStyle")) state_.arrow_style = plugin_line_element::parse_arrow_style(*name);
  if (auto name = text_option(options, "pattern")) state_.pattern = plugin_line_element::parse_line_pattern(*name);
  if (const auto it = options.find("thickness"); it != options.end() && it->is_number()) {
    state_.thickness = it->get<float>();
  }
  if (auto text = text_option(options, "color")) {
    if (auto color = tool_color_from_text(*text)) state_.color = *color;
  }
}

// Leaves both ends, their bindings and the cached path alone, because pointer_up calls this before
// it builds the spawn command from them. Callers that abandon the line reset the bindings
// themselves.
void LineTool::clear_gesture(core::ToolContext& ctx, core::CursorKind cursor) {
  state_.pressed = false;
  state_.hovered.reset();
  ctx.state.clear_overlays();
  ctx.state.remove_named(core::kPolylinePreviewState);
  ctx.state.set_cursor(core::Cursor::named(cursor));
}

void LineTool::deactivate(core::ToolContext& ctx) {
  state_.start_binding = {};
  state_.end_binding = {};
  clear_gesture(ctx, core::CursorKind::default_);
}

core::ToolResponse LineTool::pointer_down(core::ToolContext& ctx) {
  const core::Vec2 at = ctx.input.world_position;
  LinePoint p{at.x, at.y};
  state_.pressed = true;
  state_.start_binding = {};
  state_.end_binding = {};
  state_.hovered.reset();
  // The caches below belong to one gesture. Left in place, they would route the new line by the
  // obstacles and end point of the last one.
  state_.cached_path.reset();
  state_.obstacle_rects.reset();
  state_.cached_route.reset();
  state_.route_end.reset();
  const BindCandidate c = find_bind_target_under_pointer(ctx.world, true, ctx.input.zoom, p);
  if (const auto snapped = show_candidate(ctx, c)) {
    state_.start_binding = c.binding;
    p = *snapped;
  }
  // Both ends begin at the same point, so a click without a drag has length 0 and creates nothing
  // on release.
  state_.start = state_.end = p;
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
  update_line_tool_preview(state_, ctx.world, ctx.state);
  return core::tool_response_consumed();
}

// Gives the snapped point only for a real binding. An element that is found but not bound still
// shows its markers and becomes the hovered one, while the caller keeps the raw pointer.
std::optional<LinePoint> LineTool::show_candidate(core::ToolContext& ctx, const BindCandidate& c) {
  if (!c.found()) {
    state_.hovered.reset();
    ctx.state.clear_overlays();
    return std::nullopt;
  }
  plugin_line_element::push_side_anchor_markers(ctx.state, c.anchors, c.highlight);
  state_.hovered = c.element;
  if (!c.binding.bound()) return std::nullopt;
  return c.snap;
}

// Moves a centre-bound start to the side that best faces the pointer, so the line swings round the
// element during the drag. Starts fixed on the outline stay where the user put them.
void LineTool::repick_start_side(const core::World& world, LinePoint pointer) {
  const ToolBindingEnd& start = state_.start_binding;
  if (start.kind != kToolAutoCenter) return;
  const auto* box = world.get<core::BoundingBox>(start.target);
  const auto t = element_world_transform(world, start.target);
  if (!box || !t) return;
  const SideAnchors anchors =
      plugin_line_element::shape_side_anchor_points(*box, *t, world.get<plugin_shape_element::Geometry>(start.target));
  const core::Rect rect = core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y}, t->x, t->y,
                                                        t->scale_x, t->scale_y, t->rotation);
  std::size_t best = 0;
  float best_score = 0.0f;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    float score = plugin_line_element::length_sq(anchors[i].world - pointer);
    // The test uses the element's axis-aligned world bounds, so for a rotated element it covers
    // more than the shape itself.
    if (plugin_line_element::segment_hits_rect_interior(anchors[i].world, pointer, rect)) score += kThroughElementPenalty;
    if (i == 0 || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (anchors[best].side == start.side) return;
  state_.start_binding.side = anchors[best].side;
  state_.start = anchors[best].world;
}

core::ToolResponse LineTool::pointer_drag(core::ToolContext& ctx) {
  const core::Vec2 at = ctx.input.world_position;
  LinePoint p{at.x, at.y};
  // Cleared on every move, so an end that has left its target becomes free again unless this move
  // finds a new one.
  state_.end_binding = {};
  // Runs with the raw pointer, before any snapping, and before the axis snap below, which measures
  // from the start it may move.
  repick_start_side(ctx.world, p);
  BindCandidate c = find_bind_target_under_pointer(ctx.world, true, ctx.input.zoom, p);
  // No element is within the normal reach, so the last hovered one gets a second chance with its
  // longer reach.
  if (!c.found() && state_.hovered) c = bind_candidate_for_shape(ctx.world, ctx.input.zoom, *state_.hovered, p);
  if (const auto snapped = show_candidate(ctx, c)) {
    state_.end_binding = c.binding;
    p = *snapped;
  }
  if (!state_.end_binding.bound()) {
    const float dx = std::fabs(p.first - state_.start.first), dy = std::fabs(p.second - state_.start.second);
    // Keeps the divisions below away from zero; a line this close to an axis needs no snapping.
    if (dx >= 0.0001f && dy >= 0.0001f) {
      // A free end within 12 degrees of an axis is pulled onto it. From (0, 0), a pointer at (100,
      // 20) has ratio 0.2 and becomes (100, 0), while (100, 30) stays.
      if (dy / dx <= kAxisSnapTan) {
        p.second = state_.start.second;
      } else if (dx / dy <= kAxisSnapTan) {
        p.first = state_.start.first;
      }
    }
  }
  state_.end = p;
  update_line_tool_preview(state_, ctx.world, ctx.state);
  return core::tool_response_consumed();
}

core::ToolResponse LineTool::hover(core::ToolContext& ctx) {
  const core::Vec2 at = ctx.input.world_position;
  const LinePoint p{at.x, at.y};
  BindCandidate c = find_bind_target_under_pointer(ctx.world, false, ctx.input.zoom, p);
  if (!c.found() && state_.hovered) c = bind_candidate_for_shape(ctx.world, ctx.input.zoom, *state_.hovered, p);
  (void)show_candidate(ctx, c);
  return core::tool_response_consumed();
}

// Uses the end from the last press or drag; the release position itself isn't read. A line of 5
// world units or less is dropped, yet the tool still switches to "select".
core::ToolResponse LineTool::pointer_up(core::ToolContext& ctx) {
  clear_gesture(ctx, core::CursorKind::crosshair);
  core::ToolResponse response = core::tool_response_consumed();
  response.next_tool = "select";
  if (plugin_line_element::distance(state_.start, state_.end) <= kMinimumLength) return response;
  response.commands.push_back(line_tool_spawn_command(state_));
  return response;
}

core::ToolResponse LineTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    return pointer_down(ctx);
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    if (!state_.pressed) return hover(ctx);
    // A move without the primary button is ignored, but the gesture stays open until a release or
    // Escape.
    if ((move->buttons & 1) == 0) return core::tool_response_empty();
    return pointer_drag(ctx);
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !state_.pressed) return core::tool_response_empty();
    return pointer_up(ctx);
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->key != "Escape" && key->code != "Escape") return core::tool_response_empty();
    // Escape discards the line: no command is added, and clearing the pressed flag makes the later
    // release do nothing.
    state_.start_binding = {};
    state_.end_binding = {};
    clear_gesture(ctx, core::CursorKind::default_);
    core::ToolResponse response = core::tool_response_consumed();
    response.next_tool = "select";
    return response;
  }
  return core::tool_response_empty();
}

}  // namespace tarvel::plugin_line
