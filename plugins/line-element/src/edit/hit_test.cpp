/*
 * Answers pointer queries on a connector: which world rectangle it fills, whether the pointer
 * touches its drawn path, and which edit handle lies under the pointer. The pointer is carried
 * into the connector's local space about a pivot, distances are measured there, and a found handle
 * is carried back to world space. LineGeometry is looked up first, and PolylineGeometry matters
 * only when that is absent. Nothing is written to the world.
 */
#include <cmath>

#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

// The first two are screen pixels and go through per_zoom. The label margin is added to local
// sizes as it is, so on screen it grows with the zoom.
constexpr float kHitPixels = 8.0f;
constexpr float kReachPixels = 10.0f;
constexpr float kLabelMargin = 4.0f;

// At zoom 2, 8 pixels become 4 units. The floor of 0.01 keeps a zero or negative zoom from
// dividing by zero or flipping the sign: zoom 0 gives 800 units.
float per_zoom(float pixels, float zoom) { return pixels / std::fmax(zoom, 0.01f); }


// A handle within reach that is held back, because a label under the pointer may take precedence
// over it.
struct Candidate {
  std::uint32_t code;
  LinePoint local;
};

}  // namespace

// Turns the corners about the box centre, not about transform_pivot, and encloses them. All four
// are needed because a rotation can make any of them the extreme one.
core::Rect connector_world_bounds(const core::Transform& t, const core::BoundingBox& box) {
  const LinePoint pivot = bounds_center(box);
  const LinePoint corners[] = {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y},
                               {box.min_x, box.max_y}};
  // Starts inside out at the float limits, so the first corner replaces all four values.
  core::Rect r{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  for (const LinePoint& c : corners) {
    const LinePoint w = transform_point_about_pivot(c, pivot, t);
    r.min_x = std::fmin(r.min_x, w.first);
    r.min_y = std::fmin(r.min_y, w.second);
    r.max_x = std::fmax(r.max_x, w.first);
    r.max_y = std::fmax(r.max_y, w.second);
  }
  return r;
}

// Edges count as inside. A turned connector fills only part of this upright rectangle, so a true
// answer does not mean that the path itself is near.
bool connector_contains_point(LinePoint p, const core::Transform& t, const core::BoundingBox& box) {
  const core::Rect r = connector_world_bounds(t, box);
  return r.min_x <= p.first && p.first <= r.max_x && r.min_y <= p.second && p.second <= r.max_y;
}

bool connector_hit_test(LinePoint w, const core::Transform& t, const core::BoundingBox& box,
                        const core::World& world, ecs::Entity e, float zoom) {
  const float tolerance = per_zoom(kHitPixels, zoom);
  // The box holds the path grown by half its stroke: a point beyond it by
  // more than the tolerance cannot be within reach of the path.
  const auto outside = [&](LinePoint p) {
    return p.first < box.min_x - tolerance || p.first > box.max_x + tolerance || p.second < box.min_y - tolerance ||
           p.second > box.max_y + tolerance;
  };
  // An unturned connector needs no trigonometry: cos ±0 is 1 and sin ±0 is ±0.
  const bool turned = t.rotation != 0.0f;
  const float c = turned ? std::cos(t.rotation) : 1.0f, s = turned ? std::sin(t.rotation) : t.rotation;
  // The pivot is one of two points; when the point lies outside under both, the
  // Parent lookup that picks one is not needed.
  if (outside(world_to_local_about_pivot(w, bounds_center(box), t, c, s)) &&
      outside(world_to_local_about_pivot(w, LinePoint{0.0f, 0.0f}, t, c, s))) {
    return false;
  }
  const LinePoint p = world_to_local_about_pivot(w, transform_pivot(world, e, box), t, c, s);
  if (outside(p)) return false;
  if (const auto* line = world.get<LineGeometry>(e)) {
    const float d = line->is_cubic() ? point_cubic_distance(p, line->start(), *line->ctrl1, *line->ctrl2, line->end())
                                     : point_segment_distance(p, line->start(), line->end());
    return tolerance + line->thickness * 0.5f >= d;
  }
  if (const auto* path = world.get<PolylineGeometry>(e)) {
    const std::size_t n = path->points.size();
    if (n < 2) return false;
    const float threshold = tolerance + path->thickness * 0.5f;
    const auto handles = polyline_handles(*path);
    // The first segment within the threshold settles it; the nearest one is not sought. A segment
    // without a cubic is measured as a straight piece.
    for (std::size_t i = 1; i < n; ++i) {
      const auto cubic = segment_cubic(path->points, handles, i - 1);
      const float d = cubic ? point_cubic_distance(p, cubic->p0, cubic->c1, cubic->c2, cubic->p1)
                            : point_segment_distance(p, path->points[i - 1], path->points[i]);
      if (threshold >= d) return true;
    }
  }
  return false;
}

// On a line, an end within reach wins outright, the start first even if the end is nearer. On a
// polyline the nearest handle within reach is chosen, and the label yields to it only when it is
// an end.
std::optional<EditHandle> connector_handle_at_point(LinePoint w, const core::Transform& t,
                                                    const core::BoundingBox& box, const core::World& world,
                                                    ecs::Entity e, float zoom) {
  if (world.has<core::NonSelectable>(e) || world.has<LineElementNoSelection>(e)) return std::nullopt;
  const LinePoint pivot = transform_pivot(world, e, box);
  const LinePoint p = world_to_local_about_pivot(w, pivot, t);
  const float reach = per_zoom(kReachPixels, zoom);
  const auto answer = [&](LinePoint local, std::uint32_t code, std::uint32_t flags) {
    // Reports the handle's own position, not the pointer's.
    const LinePoint at = transform_point_about_pivot(local, pivot, t);
    return EditHandle{at.first, at.second, code, flags};
  };
  const auto* line = world.get<LineGeometry>(e);
  const auto* path = line ? nullptr : world.get<PolylineGeometry>(e);
  std::optional<Candidate> candidate;
  if (line) {
    // These are the weights of a cubic at its half-way parameter: 1/8, 3/8, 3/8, 1/8.
    const LinePoint middle = line->is_cubic() ? line->start() * 0.125f + *line->ctrl1 * 0.375f +
                                                    *line->ctrl2 * 0.375f + line->end() * 0.125f
                                              : midpoint(line->start(), line->end());
    if (distance(p, line->start()) <= reach) return answer(line->start(), 0, kPathHandleFlags);
    if (distance(p, line->end()) <= reach) return answer(line->end(), 1, kPathHandleFlags);
    if (distance(p, middle) <= reach) candidate = Candidate{2, middle};
  } else if (path && !path->points.empty()) {
    const auto& P = path->points;
    const std::size_t n = P.size();
    float best_d = distance(p, P[0]);
    if (best_d <= reach) candidate = Candidate{0, P[0]};
    const auto consider = [&](float d, std::uint32_t code, LinePoint at) {
      // A later handle must be strictly nearer, so a tie keeps the earlier offer: ends come first,
      // then inner points, then segment middles.
      if (d <= reach && (!candidate || d < best_d)) {
        candidate = Candidate{code, at};
        best_d = d;
      }
    };
    if (n >= 2) consider(distance(p, P[n - 1]), 1, P[n - 1]);
    // An orthogonal path offers no handles on its inner corners, only on its ends and segments.
    if (!path->orthogonal) {
      for (std::size_t i = 1; i + 1 < n; ++i) {
        consider(distance(p, P[i]), encode_edit_handle(EditHandleKind::point, static_cast<std::uint32_t>(i)), P[i]);
      }
    }
    const auto handles = polyline_handles(*path);
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const auto cubic = segment_cubic(P, handles, j);
      const LinePoint m = cubic ? P[j] * 0.125f + cubic->c1 * 0.375f + cubic->c2 * 0.375f + P[j + 1] * 0.125f
                                : midpoint(P[j], P[j + 1]);
      consider(distance(p, m), encode_edit_handle(EditHandleKind::segment, static_cast<std::uint32_t>(j)), m);
    }
    if (candidate && candidate->code <= 1) return answer(candidate->local, candidate->code, kPathHandleFlags);
  }
  if (const auto* gap = world.get<LineGap>(e); gap && gap->text_entity && (line || path)) {
    const LinePoint anchor = line ? line_point_at_fraction(*line, gap->t)
                                  : polyline_geometry_point_at_fraction(*path, gap->t);
    // The offset is rotated by minus the label's angle, so it can be tested in the label's own
    // axes. At angle 0 the test is |dx| within half_width + 4 and |dy| within half_height + 4.
    const LinePoint d = p - anchor;
    const float c = std::cos(gap->angle), s = std::sin(gap->angle);
    if (std::fabs(d.first * c + d.second * s) <= gap->half_width + kLabelMargin &&
        std::fabs(d.second * c - d.first * s) <= gap->half_height + kLabelMargin) {
      return answer(anchor, kLabelHandleCode, kLabelHandleFlags);
    }
  }
  if (candidate) return answer(candidate->local, candidate->code, kPathHandleFlags);
  return std::nullopt;
}

}  // namespace tarvel::plugin_line_element
