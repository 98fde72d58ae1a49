/*
 * Erases whole strokes that a pointer drag passes over. A primary press and the held moves after
 * it test circles along the path, and each stroke hit joins a pending list once. The world is only
 * read during the drag; the release turns the list into one batch of despawn commands, so
 * cancelling just drops the list. Hit tests compare world bounds first, then measure distance in
 * the stroke's local frame. The fading trail outlives the drag, and update has to keep running to
 * age and clear it.
 */
#include "tarvel/plugins/eraser/eraser_tool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"

namespace tarvel::plugin_eraser {

namespace {

using plugin_freedraw::FreedrawGeometry;
using plugin_highlighter::HighlighterGeometry;
using plugin_line_element::point_cubic_distance;
using plugin_line_element::point_segment_distance;
using plugin_pen_element::HandleList;
using plugin_pen_element::LinePoint;
using plugin_pen_element::PenGeometry;

constexpr double kTrailMs = 250;

// Works in local units, so the world radius r is divided by the scale s while thickness is not.
// With thickness 4, r 8 and s 2 the threshold is 2 + 4 = 6 local units, or 12 in the world. Fewer
// than two points never hit.
bool centre_line_hit(std::span<const LinePoint> pts, const std::optional<HandleList>& handles, float thickness,
                     LinePoint q, float r, float s) {
  if (pts.size() < 2) return false;
  const float threshold = thickness * 0.5f + r / s;
  const std::size_t nh = handles ? handles->size() : 0;
  for (std::size_t k = 1; k < pts.size(); ++k) {
    const LinePoint a = pts[k - 1], b = pts[k];
    // The handle list may be shorter than the points; a missing entry counts as no handle.
    const std::optional<LinePoint> out = k - 1 < nh ? (*handles)[k - 1].out : std::nullopt;
    const std::optional<LinePoint> in = k < nh ? (*handles)[k].in : std::nullopt;
    float d;
    if (out || in) {
      // Handles are offsets from their own point. An absent one puts the control point on the
      // segment's end, so one handle is enough for a cubic.
      const LinePoint c1 = out ? LinePoint{a.first + out->first, a.second + out->second} : a;
      const LinePoint c2 = in ? LinePoint{b.first + in->first, b.second + in->second} : b;
      d = point_cubic_distance(q, a, c1, c2, b);
    } else {
      d = point_segment_distance(q, a, b);
    }
    if (d <= threshold) return true;
  }
  return false;
}

// Treats the points as a closed polygon: a hit is either inside by the even-odd rule or within r /
// s of an edge.
bool outline_hit(std::span<const LinePoint> pts, LinePoint q, float r, float s) {
  const std::size_t n = pts.size();
  if (n < 2) return false;
  if (n >= 3) {
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const LinePoint pi = pts[i], pj = pts[j];
      // Only edges whose ends lie on different sides of q's height count, which drops horizontal
      // edges before the division.
      if ((q.second < pi.second) != (q.second < pj.second)) {
        const float xc = (q.second - pi.second) * (pj.first - pi.first) / (pj.second - pi.second + 0.000001f) + pi.first;
        if (q.first < xc) inside = !inside;
      }
    }
    if (inside) return true;
  }
  // The modulo adds the closing edge from the last point to the first; with two points it tests
  // the same segment twice.
  for (std::size_t i = 0; i < n; ++i) {
    if (point_segment_distance(q, pts[i], pts[(i + 1) % n]) <= r / s) return true;
  }
  return false;
}

// The stroke's own test at the world point, after the bounds met the eraser's square.
bool stroke_hit(const core::World& world, core::ElementBehaviors behaviors, Entity e, float x, float y, float r) {
  const auto t = core::world_transform(world, e);
  if (!t) return false;
  const auto wb = core::element_world_bounds(behaviors, world, e);
  if (!wb || wb->max_x < x - r || x + r < wb->min_x || wb->max_y < y - r || y + r < wb->min_y) return false;
  const auto* box = world.get<core::BoundingBox>(e);
  if (box == nullptr) return false;
  const LinePoint q = plugin_pen_element::world_to_local_point({x, y}, *t, plugin_pen_element::box_center(*box));
  // Mirrored strokes have negative scale, hence the absolute values. Under uneven scale the larger
  // factor sets the local radius.
  float s = std::fmax(std::abs(t->scale_x), std::abs(t->scale_y));
  // Written as a negation so that NaN also takes the floor, which keeps r / s from dividing by
  // zero.
  if (!(s >= 0.001f)) s = 0.001f;
  if (const auto* pen = world.get<PenGeometry>(e)) return centre_line_hit(pen->points, pen->handles, pen->thickness, q, r, s);
  if (const auto* marker = world.get<HighlighterGeometry>(e)) {
    return centre_line_hit(marker->points, marker->handles, marker->thickness, q, r, s);
  }
  if (const auto* brush = world.get<FreedrawGeometry>(e)) return outline_hit(brush->points, q, r, s);
  return false;
}

// The order matches the passes at the end of eraser_hit_strokes; -1 filters out index entries that
// are not strokes.
int kind_rank(const core::World& world, Entity e) {
  if (world.has<PenGeometry>(e)) return 0;
  if (world.has<HighlighterGeometry>(e)) return 1;
  if (world.has<FreedrawGeometry>(e)) return 2;
  return -1;
}

}  // namespace

// Gives 8 at zoom 1 and 16 at zoom 0.5; the floor caps it at 800, also for zero or negative zoom.
float eraser_radius(float zoom) { return 8.0f / std::max(zoom, 0.01f); }

// The index only proposes candidates, and stroke_hit decides on both paths. A missing or empty
// index falls back to visiting every stroke, but a stroke absent from a filled index is not found.
std::vector<Entity> eraser_hit_strokes(const core::World& world, core::ElementBehaviors behaviors, float x, float y,
                                       float r, bool use_index) {
  std::vector<Entity> hits;
  const auto* index = use_index ? world.resources().get<core::WorldBoundsIndex>() : nullptr;
  if (index != nullptr && !index->index.envelopes.empty()) {
    std::vector<Entity> near = core::spatial_query_rect(index->index, {x - r, y - r}, {x + r, y + r});
    std::vector<std::pair<int, Entity>> ranked;
    ranked.reserve(near.size());
    for (Entity e : near) {
      if (!world.alive(e)) continue;
      if (const int k = kind_rank(world, e); k >= 0) ranked.emplace_back(k, e);
    }
    // Sorting by kind, then entity, makes the result independent of the order the query returns.
    std::ranges::sort(ranked);
    for (const auto& [k, e] : ranked) {
      if (stroke_hit(world, behaviors, e, x, y, r)) hits.push_back(e);
    }
    return hits;
  }
  const auto pass = [&](auto tag) {
    using T = decltype(tag);
    world.view<T>().each([&](Entity e, const T&) {
      if (stroke_hit(world, behaviors, e, x, y, r)) hits.push_back(e);
    });
  };
  pass(PenGeometry{});
  pass(HighlighterGeometry{});
  pass(FreedrawGeometry{});
  return hits;
}

void EraserTool::collect(core::ToolContext& ctx, float x, float y, float r) {
  for (Entity e : eraser_hit_strokes(ctx.world, ctx.behaviors, x, y, r)) {
    if (pending_set_.insert(e).second) pending.push_back(e);
  }
}

// Overlays already drawn stay in the tool state: deactivate clears them itself, and after a cancel
// the next update does.
void EraserTool::reset() {
  dragging = false;
  last_point.reset();
  pending.clear();
  pending_set_.clear();
  trail.clear();
}

void EraserTool::prune(double now) {
  // The negated test also drops a segment exactly 250 ms old.
  std::erase_if(trail, [&](const EraserTrailSegment& s) { return !(now - s.time < kTrailMs); });
}

void EraserTool::draw_overlays(core::ToolState& state, float x, float y, double now) const {
  state.clear_overlays();
  for (const EraserTrailSegment& s : trail) {
    // Fades linearly from 0.4: at 125 ms the opacity is 0.4 × 0.5 = 0.2.
    const auto opacity = static_cast<float>(0.4 * std::max(0.0, 1.0 - (now - s.time) / kTrailMs));
    if (opacity > 0.01f) state.push_overlay(core::SolidLine{5, s.x0, s.y0, s.x1, s.y1, {0.85f, 0.85f, 0.85f, opacity}});
  }
  if (!dragging) state.push_overlay(core::Ring{8, 1, x, y, {0.5f, 0.5f, 0.5f, 0.8f}});
}

core::ToolResponse EraserTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const float r = eraser_radius(ctx.input.zoom);
  const float px = ctx.input.world_position.x, py = ctx.input.world_position.y;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    dragging = true;
    // A second press without a release discards what the first one gathered.
    pending.clear();
    pending_set_.clear();
    last_point = {px, py};
    collect(ctx, px, py, r);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    const double now = clock_();
    prune(now);
    // Drawn before this move's segment is added, so that segment first shows at the next move or
    // update.
    draw_overlays(ctx.state, px, py, now);
    if (!dragging || (move->buttons & 1) == 0) return core::tool_response_empty();
    if (last_point) {
      const auto [lx, ly] = *last_point;
      const float d = std::hypot(px - lx, py - ly);
      // Samples lie at most 0.75 r apart so that their circles overlap. With r 8 a move of 30
      // gives n = 5, six samples 6 apart. The minimum of 1 keeps f defined when the pointer has
      // not moved.
      const int n = std::max(static_cast<int>(std::ceil(d / std::max(0.75f * r, 0.01f))), 1);
      for (int i = 0; i <= n; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(n);
        collect(ctx, lx + f * (px - lx), ly + f * (py - ly), r);
      }
      trail.push_back({lx, ly, px, py, now});
    } else {
      collect(ctx, px, py, r);
    }
    last_point = {px, py};
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !dragging) return core::tool_response_empty();
    core::ToolResponse response = core::tool_response_consumed();
    response.commands.reserve(pending.size());
    for (Entity e : pending) response.commands.emplace_back(core::WorldCommand::Despawn{e.to_bits()});
    pending.clear();
    pending_set_.clear();
    dragging = false;
    last_point.reset();
    // A remaining trail is left for update to fade out.
    if (trail.empty()) ctx.state.clear_overlays();
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return response;
  }
  const auto* key = std::get_if<core::KeyDown>(&event);
  // Outside a drag these events are not consumed. During one, reset clears dragging, so the later
  // release commits nothing.
  if (std::holds_alternative<core::PointerCancel>(event) || (key && key->code == "Escape")) {
    if (!dragging) return core::tool_response_empty();
    reset();
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

core::ToolResponse EraserTool::update(core::ToolContext& ctx) {
  if (!dragging && trail.empty()) {
    ctx.state.clear_overlays();
    return core::tool_response_empty();
  }
  const double now = clock_();
  prune(now);
  draw_overlays(ctx.state, ctx.input.world_position.x, ctx.input.world_position.y, now);
  return {};
}

void EraserTool::deactivate(core::ToolContext& ctx) {
  reset();
  ctx.state.clear_overlays();
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

}  // namespace tarvel::plugin_eraser
