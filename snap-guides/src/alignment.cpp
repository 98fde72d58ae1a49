/*
 * Finds the shift that lines up a moving box or a dragged point with candidate boxes, and builds
 * the lines that show it. Both snap functions sort the candidates by centre distance and then feed
 * point pairs to one matcher per axis; the order matters because the matcher favours an entity it
 * has already matched. A move returns the raw matches, while a resize turns each match into a
 * guide at once. Guides for a move come from alignment_guide_lines, which tests the candidates
 * again with its own offset and tolerance, so they can show alignments with more entities than the
 * one that won.
 */
#include "tarvel/snap_guides/alignment.hpp"

#include <algorithm>
#include <cmath>

#include "candidate_order.hpp"

namespace tarvel::snap_guides {

namespace {

// A guide line being built: its position on the snapping axis and its span on the other.
struct GuideLine {
  float pos = 0, lo = 0, hi = 0;
};

float along(Axis axis, Point p) { return axis == Axis::x ? p.x : p.y; }
float across(Axis axis, Point p) { return axis == Axis::x ? p.y : p.x; }

// With pos 5, lo 0 and hi 9, the x axis gives a line from (5, 0) to (5, 9) and the y axis one from
// (0, 5) to (9, 5).
core::GuideLine guide_item(Axis axis, float pos, float lo, float hi) {
  if (axis == Axis::x) return {pos, lo, pos, hi, kAlignmentColor};
  return {lo, pos, hi, pos, kAlignmentColor};
}

}  // namespace

// The order is relied on: other code reads index 4 as the centre.
std::array<Point, 5> box_points(const Box& b) {
  return {{{b.min_x, b.min_y},
           {b.max_x, b.min_y},
           {b.min_x, b.max_y},
           {b.max_x, b.max_y},
           {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}}};
}

MoveSnap move_alignment_snap(const Box& moving, std::vector<SnapCandidate>& candidates, float tolerance) {
  sort_by_centre_distance(moving, candidates);
  AxisMatcher x(tolerance), y(tolerance);
  const auto moving_points = box_points(moving);
  for (const SnapCandidate& candidate : candidates) {
    const auto points = box_points(candidate.box);
    // All 25 point pairs go to both axes, so an edge may align with an edge or a centre. Each edge
    // coordinate belongs to two corners, so two left edges that meet give four pairs.
    for (Point p : moving_points) {
      for (Point q : points) {
        x.offer(p, q, p.x, q.x, candidate.entity);
        y.offer(p, q, p.y, q.y, candidate.entity);
      }
    }
  }
  return {x.take(), y.take()};
}

std::vector<core::GuideLine> alignment_guide_lines(Axis axis, float offset, float target,
                                                   const std::array<Point, 5>& moving_points,
                                                   std::span<const SnapCandidate> candidates, float tolerance) {
  std::vector<GuideLine> lines;
  auto near = [&](float a, float b) { return std::fabs(a - b) <= tolerance; };
  for (const SnapCandidate& candidate : candidates) {
    for (Point q : box_points(candidate.box)) {
      const float m = along(axis, q), o = across(axis, q);
      for (Point p : moving_points) {
        // The offset applies to the snapping axis only; the other coordinate is used as it stands
        // in moving_points. A NaN coordinate fails the test and adds no line.
        if (!near(m, along(axis, p) + offset)) continue;
        const float u = across(axis, p);
        const float lo = std::min(o, u), hi = std::max(o, u);
        // A point close to an existing line stretches that line instead of starting another, and
        // the line keeps its first position. With tolerance 0.25, points at 0 and 0.2 share the
        // line at 0.
        auto line = std::find_if(lines.begin(), lines.end(), [&](const GuideLine& l) { return near(l.pos, m); });
        if (line == lines.end()) {
          lines.push_back({m, lo, hi});
        } else {
          line->lo = std::min(line->lo, lo);
          line->hi = std::max(line->hi, hi);
        }
      }
    }
  }
  // Both edges aligned imply the centre alignment, which is then not drawn.
  auto centre = std::find_if(lines.begin(), lines.end(), [&](const GuideLine& l) { return near(l.pos, target); });
  if (centre != lines.end()) {
    // The centre line goes only if other lines lie beyond the tolerance on both sides. With target
    // 20, lines at 0, 20 and 40 lose the one at 20, while a lone line at 20 stays.
    const bool before = std::any_of(lines.begin(), lines.end(), [&](const GuideLine& l) { return l.pos < target - tolerance; });
    const bool after = std::any_of(lines.begin(), lines.end(), [&](const GuideLine& l) { return l.pos > target + tolerance; });
    if (before && after) lines.erase(centre);
  }
  std::vector<core::GuideLine> items;
  items.reserve(lines.size());
  for (const GuideLine& l : lines) items.push_back(guide_item(axis, l.pos, l.lo, l.hi));
  return items;
}

namespace {

std::optional<ResizeAxisSnap> resize_guide(Axis axis, std::optional<AxisSnap> match) {
  if (!match) return std::nullopt;
  // The guide spans every aligned point, moving and candidate, on the other axis.
  std::vector<float> span;
  for (const auto& [p, q] : match->pairs) {
    span.push_back(across(axis, p));
    span.push_back(across(axis, q));
  }
  // The matcher creates a match together with its first pair, so the span is not empty and both
  // iterators can be dereferenced.
  const auto [lo, hi] = std::minmax_element(span.begin(), span.end(), [](float a, float b) { return a < b; });
  return ResizeAxisSnap{match->offset, guide_item(axis, match->line, *lo, *hi)};
}

}  // namespace

ResizeSnap resize_alignment_snap(const Box& new_box, Point dragged, bool x_takes_part, bool y_takes_part,
                                 std::vector<SnapCandidate>& candidates, float tolerance) {
  sort_by_centre_distance(new_box, candidates);
  AxisMatcher x(tolerance), y(tolerance);
  for (const SnapCandidate& candidate : candidates) {
    const Box& b = candidate.box;
    const Point c = box_points(b)[4];
    // Three values per axis taking part give nine points for a corner drag and three for a drag on
    // one axis. The centre value of an idle axis is not matched, but it decides how far the guide
    // reaches.
    std::vector<float> xs = x_takes_part ? std::vector<float>{b.min_x, b.max_x, c.x} : std::vector<float>{c.x};
    std::vector<float> ys = y_takes_part ? std::vector<float>{b.min_y, b.max_y, c.y} : std::vector<float>{c.y};
    for (float qx : xs) {
      for (float qy : ys) {
        const Point q{qx, qy};
        // An axis that is never offered a pair keeps an empty matcher and so returns no snap.
        if (x_takes_part) x.offer(dragged, q, dragged.x, q.x, candidate.entity);
        if (y_takes_part) y.offer(dragged, q, dragged.y, q.y, candidate.entity);
      }
    }
  }
  return {resize_guide(Axis::x, x.take()), resize_guide(Axis::y, y.take())};
}

}  // namespace tarvel::snap_guides
