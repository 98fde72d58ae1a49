/*
 * Turns a bound end and one of its sides into a world point, and measures or repairs the stubs
 * with which a path leaves those sides. The route search takes points on the bounding box first,
 * and the outline points of the winning pair afterwards. The stub length depends on the side pair
 * and the distance between the ends, and the checks and both repair functions share it so that
 * they agree. Distances are measured along the side's outward world direction, for the end of a
 * path from its last point backwards.
 */
#include "tarvel/plugins/line/elbow_sides.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/side_direction.hpp"
#include "tarvel/plugins/line/rect_side.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

// The preview's transform comes first, so the ends follow a target while a tool is changing it.
// The stored world transform is next, then the target's own component; with none of them there is
// no point to give.
std::optional<core::Transform> target_world_frame(const core::World& world, ecs::Entity target,
                                                  const core::ToolState* preview) {
  std::optional<core::Transform> t;
  if (preview) t = core::effective_world_transform(*preview, world, target);
  if (!t) t = core::world_transform(world, target);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(target)) t = *own;
  }
  return t;
}

core::Rect as_rect(const core::BoundingBox& b) { return {b.min_x, b.min_y, b.max_x, b.max_y}; }

// The coordinate across the side set to the box side's line.
LinePoint onto_box_side(LinePoint p, const core::BoundingBox& box, BindingSide side) {
  // Top is the greater y here. Values other than the first three are treated as left.
  switch (side) {
    case kSideTop: return {p.first, box.max_y};
    case kSideRight: return {box.max_x, p.second};
    case kSideBottom: return {p.first, box.min_y};
    default: return {box.min_x, p.second};
  }
}

// Shared frame of the two point lookups: local_point gives a point in the target's own
// coordinates, and this function adds the checks before it and the transform to world after it.
// The geometry passed on may be null, so the callbacks need a fallback on the box.
template <class LocalPoint>
std::optional<LinePoint> bound_end_point_for_side(const BindingEnd& end, const core::World& world,
                                                  BindingSide side, const core::ToolState* preview,
                                                  LocalPoint&& local_point) {
  const auto* box = world.get<core::BoundingBox>(end.target);
  if (!box) return std::nullopt;
  const auto frame = target_world_frame(world, end.target, preview);
  if (!frame) return std::nullopt;
  // Only an auto_center anchor may change sides. A fixed one yields a point for its own side and
  // nothing for the other three, which limits the pairs the route search can try.
  if (end.anchor.mode != BindingAnchorMode::auto_center && side != end.anchor.side) return std::nullopt;
  const LinePoint p = local_point(*box, world.get<plugin_shape_element::Geometry>(end.target));
  return transform_point_local_to_world(p.first, p.second, *frame);
}

// Signed distance from one point to the other along the side's outward direction; negative means
// the step goes back into the target.
float along(LinePoint from, LinePoint to, BindingSide side, const core::Transform& t) {
  return dot(to - from, side_direction_world(side, t));
}

}  // namespace

// The preferred side comes first and the others follow in ascending order, so side 2 gives 2, 0,
// 1, 3. The route search uses this order to settle ties between equally good pairs.
std::array<BindingSide, 4> side_try_order(BindingSide side) {
  std::array<BindingSide, 4> order{side, 0, 0, 0};
  std::size_t k = 1;
  for (BindingSide s = 0; s < 4; ++s)
    if (s != side) order[k++] = s;
  return order;
}

std::optional<LinePoint> bound_end_box_point_for_side(const BindingEnd& end, const core::World& world,
                                                      BindingSide side, const core::ToolState* preview) {
  return bound_end_point_for_side(
      end, world, side, preview, [&](const core::BoundingBox& box, const plugin_shape_element::Geometry* geometry) {
        switch (end.anchor.mode) {
          case BindingAnchorMode::auto_center: return rect_side_coordinate(box, side);
          case BindingAnchorMode::fixed_side:
            if (geometry) {
              // The outline point keeps its place along the side but is moved out to the box line,
              // so a route for a shape narrower than its box still starts at the box. The outline
              // lookup below returns the same point unmoved.
              if (auto p = outline_point_from_side(*geometry, side, end.anchor.t())) return onto_box_side(*p, box, side);
            }
            return rect_side_point(as_rect(box), side, end.anchor.t());
          // Shares its branch with default, so an unknown mode is read as a stored local point.
          // That point is returned as it is when there is no geometry or no outline side is near
          // enough to be reported.
          case BindingAnchorMode::fixed_point:
          default: {
            const LinePoint stored = end.anchor.local();
            if (geometry) {
              const auto snapped = nearest_outline_side_point(*geometry, stored.first, stored.second);
              if (snapped.side != kNoSide) return onto_box_side({snapped.x, snapped.y}, box, side);
            }
            return stored;
          }
        }
      });
}

// Follows the same cases as bound_end_box_point_for_side but stays on the outline. The route
// search attaches these points to the finished path, so both functions must accept the same sides
// for the same anchor.
std::optional<LinePoint> bound_end_outline_point_for_side(const BindingEnd& end, const core::World& world,
                                                          BindingSide side, const core::ToolState* preview) {
  return bound_end_point_for_side(
      end, world, side, preview, [&](const core::BoundingBox& box, const plugin_shape_element::Geometry* geometry) {
        switch (end.anchor.mode) {
          case BindingAnchorMode::auto_center: return side_anchor_local_point(box, side, geometry);
          case BindingAnchorMode::fixed_side:
            if (geometry) {
              if (auto p = outline_point_from_side(*geometry, side, end.anchor.t())) return *p;
            }
            return rect_side_point(as_rect(box), side, end.anchor.t());
          case BindingAnchorMode::fixed_point:
          default: {
            const LinePoint stored = end.anchor.local();
            if (geometry) {
              const auto snapped = nearest_outline_side_point(*geometry, stored.first, stored.second);
              if (snapped.side != kNoSide) return LinePoint{snapped.x, snapped.y};
            }
            return stored;
          }
        }
      });
}

LinePoint side_anchor_local_point(const core::BoundingBox& box, BindingSide side,
                                  const plugin_shape_element::Geometry* geometry) {
  if (const auto contour = shape_contour_opt(geometry)) {
    if (auto p = contour_extreme_point(*contour, side)) return *p;
  }
  return rect_side_coordinate(box, side);
}

// Facing sides share the gap between them: 45% of it each, held between 10 and 60. A gap of 100
// gives 45, a gap of 20 gives 10 and a gap of 200 gives 60. Other pairs, and an empty path, get
// the full 60.
float elbow_stub_length(std::span<const LinePoint> path, BindingSide s, BindingSide e) {
  if (path.empty()) return 60.0f;
  const LinePoint p0 = path.front();
  const LinePoint pn = path.back();
  if ((s == kSideRight && e == kSideLeft) || (s == kSideLeft && e == kSideRight))
    return std::clamp(0.45f * std::fabs(pn.first - p0.first), 10.0f, 60.0f);
  if ((s == kSideBottom && e == kSideTop) || (s == kSideTop && e == kSideBottom))
    return std::clamp(0.45f * std::fabs(pn.second - p0.second), 10.0f, 60.0f);
  return 60.0f;
}

bool ends_leave_sides_outward(std::span<const LinePoint> path, BindingSide s, const TargetTransform& start,
                              BindingSide e, const TargetTransform& end) {
  const std::size_t n = path.size();
  if (n < 2) return false;
  // The step must go outward by more than half a unit, so a first leg running along the side's
  // edge fails. An end without a side or a target has nothing to violate and passes.
  if (s != kNoSide && start && !(along(path[0], path[1], s, *start) > 0.5f)) return false;
  if (e == kNoSide || !end) return true;
  return along(path[n - 1], path[n - 2], e, *end) > 0.5f;
}

bool ends_have_stub_length(std::span<const LinePoint> path, BindingSide s, const TargetTransform& start,
                           BindingSide e, const TargetTransform& end) {
  const std::size_t n = path.size();
  if (n < 2) return false;
  // One unit of slack absorbs rounding: for facing ends 100 apart the stub must reach 44, not 45.
  const float l = elbow_stub_length(path, s, e) - 1.0f;
  if (start && !(along(path[0], path[1], s, *start) >= l)) return false;
  if (end && !(along(path[n - 1], path[n - 2], e, *end) >= l)) return false;
  return true;
}

// Lengthens short stubs by moving existing points, so no point is added. A stub that points inward
// or is long enough already stays as it is. With facing horizontal sides, (0,0), (10,0), (10,50),
// (100,50) needs 45 and becomes (0,0), (45,0), (45,50), (100,50).
void extend_end_stubs(std::vector<LinePoint>& path, BindingSide s, const TargetTransform& start, BindingSide e,
                      const TargetTransform& end) {
  const std::size_t n = path.size();
  if (n < 2) return;
  const float l = elbow_stub_length(path, s, e);
  if (start) {
    const LinePoint d = side_direction_world(s, *start);
    const float g = dot(path[1] - path[0], d);
    if (g >= -0.001f && g < l - 0.001f) {
      const LinePoint shift = d * (l - g);
      const LinePoint old = path[1];
      path[1] = path[1] + shift;
      // When the next leg is square to the stub, its far point moves too, which keeps that leg
      // square. With three points or fewer, path[2] would be the path's end and must stay put.
      if (n > 3 && std::fabs(dot(d, path[2] - old)) <= 0.001f) path[2] = path[2] + shift;
    }
  }
  if (end) {
    const LinePoint d = side_direction_world(e, *end);
    const float g = dot(path[n - 2] - path[n - 1], d);
    if (g >= -0.001f && g < l - 0.001f) {
      const LinePoint shift = d * (l - g);
      const LinePoint old = path[n - 2];
      path[n - 2] = path[n - 2] + shift;
      if (n >= 4 && std::fabs(dot(d, path[n - 3] - old)) <= 0.001f) path[n - 3] = path[n - 3] + shift;
    }
  }
}

namespace {

bool axis_parallel(LinePoint a, LinePoint b) {
  return std::fabs(a.first - b.first) < 0.5f || std::fabs(a.second - b.second) < 0.5f;
}

// The stub point `distance` out from p along the side, on the side's axis only.
LinePoint stub_point(LinePoint p, BindingSide side, LinePoint d, float distance) {
  // The other coordinate is copied from p, so the stub is exactly axis-parallel even if the
  // direction is not.
  if (side == kSideRight || side == kSideLeft) return {p.first + d.first * distance, p.second};
  return {p.first, p.second + d.second * distance};
}

}  // namespace

// Rebuilds both ends of the path round fresh stubs, while extend_end_stubs only shifts points.
// Inner points from a up to but not including b are kept.
void enforce_elbow_end_stubs(std::vector<LinePoint>& path, BindingSide s, const TargetTransform& start,
                             BindingSide e, const TargetTransform& end) {
  const std::size_t n = path.size();
  if (n < 2) return;
  const float g = (s == kNoSide || e == kNoSide) ? 60.0f : elbow_stub_length(path, s, e);
  const LinePoint p0 = path.front();
  const LinePoint pn = path.back();
  // A second point already in line with the end is taken for an old stub and left out, as the new
  // one replaces it. Otherwise it is a real corner and stays.
  const std::size_t a = (s == kNoSide || n == 2) ? 1 : (axis_parallel(p0, path[1]) ? 2 : 1);
  const std::size_t b = (e == kNoSide || n == 2) ? n - 1 : (axis_parallel(pn, path[n - 2]) ? n - 2 : n - 1);
  std::vector<LinePoint> out{p0};
  if (s != kNoSide && start) {
    const LinePoint d = side_direction_world(s, *start);
    const float w = dot(path[std::min(a, n - 1)] - p0, d);
    // The stub stops level with the next kept point when that lies outward but nearer than g: with
    // a right side at (0,0) and the next point at (30,80) it is 30 long, not 60. A next point
    // level with the end or behind it gets the full length.
    const LinePoint q = stub_point(p0, s, d, w > 0.001f ? std::min(g, w) : g);
    if (length_sq(q - p0) > 1e-4f) out.push_back(q);
  }
  for (std::size_t i = a; i < b; ++i) out.push_back(path[i]);
  if (e != kNoSide && end) {
    const LinePoint d = side_direction_world(e, *end);
    const float w = b >= 1 ? dot(path[b - 1] - pn, d) : 0.0f;
    const LinePoint q = stub_point(pn, e, d, w > 0.001f ? std::min(g, w) : g);
    if (length_sq(q - pn) > 1e-4f) out.push_back(q);
  }
  out.push_back(pn);
  path = std::move(out);
}

}  // namespace tarvel::plugin_line
