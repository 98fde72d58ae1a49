/*
 * Chooses new attachment sides and a new shape for a polyline whose ends are bound to other
 * elements. The refit tries each allowed pair of sides with several handle variants and simple
 * detours, scores each candidate and keeps the best. Scoring rests on the helpers here: a path is
 * sampled into short chords, which serve both the crossing test and the length, and its end
 * tangents are compared with the directions of the chosen sides. Nothing is written to the world;
 * the result is returned for the caller to apply.
 */
#include "tarvel/plugins/line-element/refit.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"

namespace tarvel::plugin_line_element {

namespace {

// The cosine of 45 degrees: a direction within 45 degrees of the side's axis counts as aligned.
constexpr float kAligned = 0.70710677f;
constexpr float kBaseHandle = 48.0f;
constexpr float kDetour = 48.0f;

// Compared strictly in order: crossings, then penalty, then length. A path of length 900 with no
// crossing beats one of length 100 that crosses a rectangle.
struct Score {
  int crossings = 0;
  float penalty = 0.0f;
  float length = 0.0f;
  bool beats(const Score& o) const {
    if (crossings != o.crossings) return crossings < o.crossings;
    // Exact comparison works here because well aligned candidates are clamped to a penalty of
    // exactly zero, which lets length decide between them.
    if (penalty != o.penalty) return penalty < o.penalty;
    return length < o.length;
  }
};

}  // namespace

// Flattens a path into chords: twelve per curved segment, one per straight segment. Three points
// with one curved and one straight segment give 1 + 12 + 1 = 14 samples. Fewer than two points are
// returned unchanged.
std::vector<LinePoint> sample_handle_path(std::span<const LinePoint> points, const std::optional<HandleList>& handles) {
  if (points.size() < 2) return {points.begin(), points.end()};
  std::vector<LinePoint> out{points[0]};
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // A handle list shorter than the points is allowed; segments without entries on both sides are
    // treated as straight.
    const PointHandles* a = handles && i < handles->size() ? &(*handles)[i] : nullptr;
    const PointHandles* b = handles && i + 1 < handles->size() ? &(*handles)[i + 1] : nullptr;
    if (a && b && a->out && b->in) {
      const LinePoint c1 = points[i] + *a->out, c2 = points[i + 1] + *b->in;
      for (int k = 1; k <= 12; ++k) out.push_back(cubic_bezier_point(k / 12.0f, points[i], c1, c2, points[i + 1]));
    } else {
      out.push_back(points[i + 1]);
    }
  }
  return out;
}

bool path_crosses_rect(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                       const core::Rect& rect) {
  const auto s = sample_handle_path(points, handles);
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (segment_hits_rect_interior(s[i], s[i + 1], rect)) return true;
  }
  return false;
}

// Sums the chords, so a curve measures slightly short. Candidates are all measured the same way,
// which is what the comparison needs.
float handle_path_length(std::span<const LinePoint> points, const std::optional<HandleList>& handles) {
  const auto s = sample_handle_path(points, handles);
  float total = 0.0f;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) total += distance(s[i], s[i + 1]);
  return total;
}

// Both ends report the direction of travel along the path, not normalised. An in handle points
// back from the last point, so it is negated: (-48, 0) gives (48, 0). Missing or nearly zero
// handles fall back to the neighbouring segment, and fewer than two points give a zero vector.
LinePoint polyline_end_tangent(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                               bool at_start) {
  const std::size_t n = points.size();
  if (n < 2) return {0.0f, 0.0f};
  if (at_start) {
    if (handles && !handles->empty() && handles->front().out && length_sq(*handles->front().out) > 1e-6f) {
      return *handles->front().out;
    }
    return points[1] - points[0];
  }
  if (handles && n - 1 < handles->size() && (*handles)[n - 1].in && length_sq(*(*handles)[n - 1].in) > 1e-6f) {
    return *(*handles)[n - 1].in * -1.0f;
  }
  return points[n - 1] - points[n - 2];
}

float side_alignment_penalty(LinePoint v, BindingSide side, const std::optional<core::Transform>& transform) {
  if (side == kNoSide || !transform) return 0.0f;
  const LinePoint u = unit(v);
  if (length_sq(u) <= 1e-6f) return 0.0f;
  // Zero within 45 degrees of the side's axis, rising to about 0.707 at a right angle. At 60
  // degrees the cosine is 0.5 and the penalty about 0.207.
  return std::max(0.0f, kAligned - std::fabs(dot(u, side_direction_world(side, *transform))));
}

// Returns nothing when there is no side to choose: no end is bound, or no bound end uses
// auto_center. Note that last comes before first in the parameter list; both are LinePoint, so
// swapped arguments would still compile.
std::optional<PolylineRefit> refit_bound_polyline_ends(
    const BindingEnd* start, const BindingEnd* end, const core::World& world, const core::ToolState& state,
    std::span<const LinePoint> points, const std::optional<HandleList>& handles, LinePoint last, LinePoint first,
    const std::optional<core::Transform>& start_transform, const std::optional<core::Transform>& end_transform,
    const std::optional<core::Rect>& start_rect, const std::optional<core::Rect>& end_rect) {
  auto automatic = [](const BindingEnd* e) { return e && e->anchor.mode == BindingAnchorMode::auto_center; };
  if (!start && !end) return std::nullopt;
  if (start && end && !automatic(start) && !automatic(end)) return std::nullopt;
  if ((start == nullptr) != (end == nullptr) && !automatic(start ? start : end)) return std::nullopt;
  auto candidates = [&](const BindingEnd* e) -> std::vector<BindingSide> {
    // An unbound end gets one placeholder side so that the loops still run once for it; scoring
    // replaces it with kNoSide. Two automatic ends give 4 x 4 = 16 pairs.
    if (!e) return {kSideRight};
    if (automatic(e)) return {kSideTop, kSideRight, kSideBottom, kSideLeft};
    return {e->anchor.side};
  };
  const bool start_flag = start && start_transform, end_flag = end && end_transform;
  std::optional<PolylineRefit> best;
  Score best_score;
  auto consider = [&](std::vector<LinePoint> pts, std::optional<HandleList> hl, BindingSide s, BindingSide e,
                      LinePoint t0, LinePoint t1) {
    Score sc;
    // Counts at most one crossing per rectangle, however often the path enters it, so the total is
    // 0, 1 or 2.
    sc.crossings = (start_rect && path_crosses_rect(pts, hl, *start_rect) ? 1 : 0) +
                   (end_rect && path_crosses_rect(pts, hl, *end_rect) ? 1 : 0);
    sc.penalty = side_alignment_penalty(t0, start ? s : kNoSide, start_transform) +
                 side_alignment_penalty(t1, end ? e : kNoSide, end_transform);
    sc.length = handle_path_length(pts, hl);
    // Only a strictly better score replaces the best, so on a full tie the candidate tried first
    // stays. Reordering the sides or shapes can therefore change the result.
    if (!best || sc.beats(best_score)) {
      best = PolylineRefit{std::move(pts), std::move(hl), s, e};
      best_score = sc;
    }
  };
  for (const BindingSide s : candidates(start)) {
    for (const BindingSide e : candidates(end)) {
      LinePoint sp = first, ep = last;
      if (start) {
        const auto p = bound_end_point_for_side(world, &state, *start, s);
        // One side that cannot be resolved ends the whole refit, including candidates already
        // scored.
        if (!p) return std::nullopt;
        sp = *p;
      }
      if (end) {
        const auto p = bound_end_point_for_side(world, &state, *end, e);
        if (!p) return std::nullopt;
        ep = *p;
      }
      std::vector<LinePoint> pts(points.begin(), points.end());
      if (!pts.empty()) {
        pts.front() = sp;
        pts.back() = ep;
      }
      const LinePoint ds = start_flag ? side_direction_world(s, *start_transform) : LinePoint{0, 0};
      const LinePoint de = end_flag ? side_direction_world(e, *end_transform) : LinePoint{0, 0};
      std::vector<std::optional<HandleList>> lists;
      if (handles) {
        HandleList h1 = *handles;
        if (!h1.empty()) {
          if (start_flag) {
            const LinePoint v = h1.front().out.value_or(ds * kBaseHandle);
            const LinePoint u = unit(v);
            if (length_sq(u) <= 1e-6f || std::fabs(dot(u, ds)) < kAligned) {
              // Turns a badly aligned handle onto the side's direction and keeps its length, but
              // not below 48. With direction (1, 0), a handle (0, 100) becomes (100, 0) and (0,
              // 20) becomes (48, 0).
              h1.front().out = ds * std::max(length(v), kBaseHandle);
            }
          }
          if (end_flag) {
            const LinePoint v = h1.back().in.value_or(de * -kBaseHandle);
            const LinePoint u = unit(v * -1.0f);
            if (length_sq(u) <= 1e-6f || std::fabs(dot(u, de)) < kAligned) {
              h1.back().in = de * -std::max(length(v), kBaseHandle);
            }
          }
        }
        lists.push_back(std::move(h1));
        for (const float l : {48.0f, 96.0f, 144.0f, 192.0f}) {
          HandleList hl = *handles;
          if (!hl.empty()) {
            if (start_flag) hl.front().out = ds * l;
            if (end_flag) hl.back().in = de * -l;
          }
          lists.push_back(std::move(hl));
        }
      }
      // The handle-free version is tried last, and is the only one when the path came without
      // handles.
      lists.push_back(std::nullopt);
      for (auto& hl : lists) {
        // The tangents are taken before hl is moved into consider; pts is copied there because
        // later variants need it again.
        const LinePoint t0 = polyline_end_tangent(pts, hl, true), t1 = polyline_end_tangent(pts, hl, false);
        consider(pts, std::move(hl), s, e, t0, t1);
      }
      const LinePoint mid = midpoint(sp, ep);
      for (const auto& rect : {start_rect, end_rect}) {
        if (!rect) continue;
        // Each detour replaces the inner points with one bend, 48 outside one edge of the
        // rectangle. For a rectangle from (100, 100) to (200, 160) and mid (200, 130), the bends
        // are (52, 130), (248, 130), (200, 52) and (200, 208).
        const LinePoint detours[] = {{rect->min_x - kDetour, mid.second},
                                     {rect->max_x + kDetour, mid.second},
                                     {mid.first, rect->min_y - kDetour},
                                     {mid.first, rect->max_y + kDetour}};
        for (const LinePoint& d : detours) consider({sp, d, ep}, std::nullopt, s, e, d - sp, ep - d);
      }
    }
  }
  return best;
}

}  // namespace tarvel::plugin_line_element
