/*
 * Edits connector paths: it moves and inserts points, slides orthogonal segments, drops points
 * that no longer matter, and folds a transform into the geometry. The functions on plain point
 * lists carry the rules and leave the world alone, so a drag preview can run them on a copy. The
 * functions that take a world also bring the bounding box in line with the new points and mark it
 * changed. Point handles are offsets from their point and are matched to it by index, so an edit
 * that changes the number of points has to keep both lists in step.
 */
#include "tarvel/plugins/line-element/path_editing.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

// The two Sq limits are squared lengths, so points merge within 5 units on an elbow path and
// within 2 on a free one. The last value is the cosine of about 8 degrees, the largest bend that
// still counts as straight.
constexpr float kElbowMergeSq = 25.0f;
constexpr float kElbowAxis = 5.0f;
constexpr float kFreeMergeSq = 4.0f;
constexpr float kFreeDeviation = 2.0f;
constexpr float kFreeStraightCos = 0.99026805f;

// A quarter turn: (1, 0) becomes (0, 1).
LinePoint perp(LinePoint u) { return {-u.second, u.first}; }

// Passes until one removes nothing; after a removal the point before is looked at again.
template <class Redundant>
void prune_points(std::vector<LinePoint>& p, Redundant redundant) {
  if (p.size() < 3) return;
  bool removed = true;
  while (removed && p.size() >= 3) {
    removed = false;
    std::size_t i = 1;
    // The bounds of i keep the first and last points out of the test, so pruning never removes an
    // end.
    while (i + 1 < p.size()) {
      if (redundant(p[i - 1], p[i], p[i + 1])) {
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        i = std::max<std::size_t>(i - 1, 1);
      } else {
        ++i;
      }
    }
  }
}

// A corner goes if it is within 5 units of a neighbour, or if both segments run along the same
// axis. With (0,0), (50,3), (100,1) the y steps are 3 and 2, so the middle point is dropped.
bool elbow_redundant(LinePoint prev, LinePoint cur, LinePoint next) {
  if (length_sq(cur - prev) <= kElbowMergeSq || length_sq(next - cur) <= kElbowMergeSq) return true;
  if (std::fabs(prev.first - cur.first) <= kElbowAxis && std::fabs(cur.first - next.first) <= kElbowAxis) return true;
  return std::fabs(prev.second - cur.second) <= kElbowAxis && std::fabs(cur.second - next.second) <= kElbowAxis;
}

bool free_redundant(LinePoint prev, LinePoint cur, LinePoint next) {
  // Must come first: it rules out a chord of zero length, which is divided by below.
  if (length_sq(next - prev) <= kFreeMergeSq) return true;
  if (length_sq(cur - prev) <= kFreeMergeSq) return true;
  if (length_sq(next - cur) <= kFreeMergeSq) return true;
  const LinePoint chord = next - prev;
  float s = dot(cur - prev, chord) / length_sq(chord);
  s = std::clamp(s, 0.0f, 1.0f);
  const LinePoint foot = prev + chord * s;
  // Closeness alone is not enough. With (0,0), (50,1), (100,0) the point is 1 off the chord and
  // the cosine is about 0.999, so it goes. With (0,0), (5,1), (10,0) it is also 1 off, but the
  // cosine is about 0.92, so it stays.
  return distance(cur, foot) <= kFreeDeviation && dot(unit(cur - prev), unit(next - cur)) >= kFreeStraightCos;
}

// Steps 4 to 6 of an orthogonal move, without the clean-up.
void move_orthogonal(std::vector<LinePoint>& p, std::size_t i, LinePoint target) {
  // Needs at least two points and i within the list; both callers check this.
  const std::size_t n = p.size();
  if (i == 0 || i == n - 1) {
    const std::size_t near = i == 0 ? 1 : n - 2;
    const LinePoint u = i == 0 ? unit(p[1] - p[0]) : unit(p[n - 1] - p[n - 2]);
    const LinePoint d = target - p[i];
    // The end follows the target fully, while its neighbour takes only the part across the
    // segment, so the segment keeps its direction. With p[0] = (0,0), p[1] = (100,0) and target
    // (10,20), w is 10 and b is 20, giving (10,20) and (100,20).
    const float w = dot(d, u), b = dot(d, perp(u));
    p[i] = p[i] + u * w + perp(u) * b;
    p[near] = p[near] + perp(u) * b;
    return;
  }
  const LinePoint prev = p[i - 1], next = p[i + 1];
  // Only two corners join the neighbours by axis-parallel segments. For (0,0) and (100,50) they
  // are (100,0) and (0,50); the one nearer the target wins, and a tie takes the second.
  const LinePoint c1{next.first, prev.second}, c2{prev.first, next.second};
  p[i] = length_sq(target - c1) < length_sq(target - c2) ? c1 : c2;
}

// A segment is curved only if both its facing handles exist. The size check covers a handle list
// shorter than the points.
bool segment_is_curve(const PolylineGeometry& g, std::size_t i) {
  if (!g.handles || i + 1 >= g.handles->size()) return false;
  return (*g.handles)[i].out.has_value() && (*g.handles)[i + 1].in.has_value();
}

}  // namespace

void prune_elbow_points(std::vector<LinePoint>& points) { prune_points(points, elbow_redundant); }

void prune_polyline_points(std::vector<LinePoint>& points) { prune_points(points, free_redundant); }

// An orthogonal path is pruned whatever the flag says. After pruning, i may name another point or
// lie past the end, so it must not be used again.
void move_elbow_point(std::vector<LinePoint>& p, std::size_t i, LinePoint target, bool orthogonal, bool prune) {
  if (i >= p.size()) return;
  if (!orthogonal) {
    p[i] = target;
    if (prune) prune_polyline_points(p);
    return;
  }
  if (p.size() == 1) {
    p[0] = target;
  } else {
    move_orthogonal(p, i, target);
  }
  prune_elbow_points(p);
}

// Changes the stored geometry. A point's handles are offsets, so they travel with it unchanged.
void polyline_move_point(PolylineGeometry& g, std::size_t i, LinePoint target) {
  if (i >= g.points.size()) return;
  if (g.points.size() >= 2 && g.orthogonal) {
    move_orthogonal(g.points, i, target);
  } else {
    g.points[i] = target;
  }
  polyline_normalize_after_edit(g);
}

void polyline_normalize_after_edit(PolylineGeometry& g) {
  if (g.points.size() < 3) return;
  // A free path is pruned only when no handle holds data and smoothing is off, since dropping
  // points would shift handles onto the wrong ones.
  const bool empty = !g.handles || handles_all_empty(*g.handles);
  if (g.orthogonal) {
    prune_elbow_points(g.points);
  } else if (empty && !g.auto_smooth) {
    prune_polyline_points(g.points);
  }
  // Runs after pruning so that the size matches the final points. Resizing is harmless because the
  // list holds no data.
  if (g.handles && handles_all_empty(*g.handles)) g.handles->resize(g.points.size());
}

// Keeps only the pointer's movement across the segment, measured from its middle. For a = (0,0), b
// = (100,0) and p = (70,20), s is 20 and the result is (0,20); the 20 units along the segment are
// ignored.
LinePoint segment_offset_across(LinePoint a, LinePoint b, LinePoint p) {
  const LinePoint u = unit(b - a);
  const LinePoint mid = midpoint(a, b);
  const float s = (p.second - mid.second) * u.first - (p.first - mid.first) * u.second;
  return perp(u) * s;
}

void slide_elbow_end_segment(std::vector<LinePoint>& q, std::size_t i, LinePoint p) {
  const std::size_t n = q.size();
  if (i + 1 >= n) return;
  const LinePoint a = q[i], b = q[i + 1];
  const LinePoint o = segment_offset_across(a, b, p);
  if (n == 2) {
    // A lone segment keeps both ends, so a bound end stays on its element.
    q = {a, a + o, b + o, b};
  } else if (i == 0) {
    // q[1] is written before the insert, which shifts every later index by one.
    q[1] = b + o;
    q.insert(q.begin() + 1, a + o);
  } else {
    q[n - 2] = a + o;
    q.insert(q.begin() + static_cast<std::ptrdiff_t>(n - 1), b + o);
  }
}

bool polyline_insert_point(core::World& world, ecs::Entity e, std::size_t i, LinePoint P) {
  // The centre of the old box has to be read before the box is replaced; the transform correction
  // below needs it.
  LinePoint c0{0.0f, 0.0f};
  if (const auto* box = world.get<core::BoundingBox>(e)) c0 = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
  auto* g = world.get_mut<PolylineGeometry>(e);
  if (!g) return false;
  g->user_routed = true;
  const std::size_t n = g->points.size();
  // The last index is allowed and appends P after the last point.
  if (i + 1 > n) return false;
  const bool curve = !g->auto_smooth && segment_is_curve(*g, i);
  const auto at = [](std::size_t k) { return static_cast<std::ptrdiff_t>(k); };
  if (g->orthogonal && i + 1 < n) {
    slide_elbow_end_segment(g->points, i, P);
  } else if (curve) {
    const LinePoint a = g->points[i], b = g->points[i + 1];
    auto& h = *g->handles;
    LinePoint c1 = a + *h[i].out, c2 = b + *h[i + 1].in;
    const LinePoint mid = a * 0.125f + c1 * 0.375f + c2 * 0.375f + b * 0.125f;
    // After this shift the curve's middle lies on P, so splitting it in half puts the join exactly
    // at the new point.
    const LinePoint d = (P - mid) * (1.0f / 0.75f);
    c1 = c1 + d;
    c2 = c2 + d;
    const auto [left, right] = split_cubic_half(a, c1, c2, b);
    g->points.insert(g->points.begin() + at(i + 1), P);
    h[i].out = left.c1 - a;
    h[i + 1].in = right.c2 - b;
    // Inserted last, because it moves the entry at i + 1 that was just written.
    h.insert(h.begin() + at(i + 1), PointHandles{left.c2 - P, right.c1 - P});
  } else {
    g->points.insert(g->points.begin() + at(i + 1), P);
    // An empty entry keeps later handles beside their points, and the minimum keeps the position
    // valid in a shorter list.
    if (g->handles) g->handles->insert(g->handles->begin() + at(std::min(i + 1, g->handles->size())), PointHandles{});
  }
  const core::BoundingBox bounds = polyline_bounds(*g);
  const std::vector<LinePoint> points = g->points;
  const std::optional<HandleList> handles = polyline_handles(*g);
  if (auto* t = world.get_mut<core::Transform>(e)) {
    const LinePoint c1{(bounds.min_x + bounds.max_x) * 0.5f, (bounds.min_y + bounds.max_y) * 0.5f};
    // The new box centre would shift a scaled path on screen, so the translation makes up for it.
    // At scale 1 nothing changes; at scale 2 with the centre moved by 10, x grows by 10.
    t->x -= (1.0f - t->scale_x) * (c1.first - c0.first);
    t->y -= (1.0f - t->scale_y) * (c1.second - c0.second);
  }
  if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
  if (const auto* gap = world.get<LineGap>(e); gap && gap->text_entity) {
    const float f = gap->t;
    if (auto* text = world.get_mut<core::Transform>(*gap->text_entity)) {
      // The fraction is kept, but the path has changed, so the label's position is worked out
      // anew.
      const LinePoint q = polyline_point_at_fraction(points, handles, f);
      text->x = q.first;
      text->y = q.second;
    }
  }
  world.tracker().mark_changed<core::BoundingBox>(e);
  return true;
}

void bake_line_transform(core::World& world, ecs::Entity e) {
  const auto* tp = world.get<core::Transform>(e);
  const auto* bp = world.get<core::BoundingBox>(e);
  if (!tp || !bp) return;
  // Copied because the component is reset to identity further down. An identity transform returns
  // early and marks nothing as changed.
  const core::Transform t = *tp;
  if (t == core::Transform{}) return;
  const LinePoint pivot{(bp->min_x + bp->max_x) * 0.5f, (bp->min_y + bp->max_y) * 0.5f};
  const auto map = [&](LinePoint p) { return transform_point_about_pivot(p, pivot, t); };
  if (auto* line = world.get_mut<LineGeometry>(e)) {
    const LinePoint s = map(line->start()), d = map(line->end());
    line->start_x = s.first;
    line->start_y = s.second;
    line->end_x = d.first;
    line->end_y = d.second;
    // A line's control points are absolute, so they are mapped like its ends.
    if (line->ctrl1) line->ctrl1 = map(*line->ctrl1);
    if (line->ctrl2) line->ctrl2 = map(*line->ctrl2);
    const core::BoundingBox bounds = line_geometry_bounds(*line);
    if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
    *world.get_mut<core::Transform>(e) = core::Transform{};
    world.tracker().mark_changed<core::BoundingBox>(e);
    world.tracker().mark_changed<LineGeometry>(e);
    return;
  }
  if (auto* path = world.get_mut<PolylineGeometry>(e)) {
    const std::vector<LinePoint> old = path->points;
    for (auto& p : path->points) p = map(p);
    if (path->handles) {
      const std::size_t count = std::min(path->handles->size(), path->points.size());
      for (std::size_t k = 0; k < count; ++k) {
        auto& h = (*path->handles)[k];
        // The handle is mapped as an absolute point from the old position and made relative again,
        // so it picks up rotation and scale but no translation. That is why the unmapped points
        // are kept in old.
        if (h.in) h.in = map(old[k] + *h.in) - path->points[k];
        if (h.out) h.out = map(old[k] + *h.out) - path->points[k];
      }
    }
    const core::BoundingBox bounds = polyline_bounds(*path);
    if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
    *world.get_mut<core::Transform>(e) = core::Transform{};
    world.tracker().mark_changed<core::BoundingBox>(e);
    world.tracker().mark_changed<PolylineGeometry>(e);
  }
}

}  // namespace tarvel::plugin_line_element
