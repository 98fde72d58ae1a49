/*
 * Finds a right-angled path between two points around nearby obstacles, trying cheap shapes before
 * an expensive search. Obstacles near the endpoints are collected once, plain and enlarged, and
 * each later stage tests against those two lists. L and Z candidates are tried as they are and
 * with stubs, and the cheapest one that passes is remembered. The grid search runs when none
 * passes or when straightness is weighted, and shortcut candidates are the last resort after it.
 */
#include "tarvel/plugins/line-element/router.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/route_grid.hpp"
#include "tarvel/plugins/line-element/route_shapes.hpp"

namespace tarvel::plugin_line_element {

namespace {

// Rectangles that merely share an edge count as touching.
bool touches(const core::Rect& r, const core::Rect& area) {
  return r.max_x >= area.min_x && area.max_x >= r.min_x && r.max_y >= area.min_y && area.max_y >= r.min_y;
}

// The two lists run in parallel: each inflated entry is the kept entry at the same index, enlarged
// by 12 on all four sides.
struct Lists {
  std::vector<RouteObstacle> kept;
  std::vector<RouteObstacle> inflated;
  bool blocked(const Route& route, BindingSide s, BindingSide e) const {
    return route_blocked(route, kept, inflated, s, e);
  }
};

// One point is no path, and a stub added to an L or Z candidate can leave a
// segment oblique, which the segment test would check as if it were
// horizontal: neither may answer. Only the direct route may lean, by less than 1.
bool usable(const Route& route) {
  if (route.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const float dx = std::fabs(route[i + 1].first - route[i].first);
    const float dy = std::fabs(route[i + 1].second - route[i].second);
    if (!(std::min(dx, dy) < 1.0f)) return false;
  }
  return true;
}

}  // namespace

// A quarter of the distance, but at least 8: 20 gives 8 and 100 gives 25. The result jumps at 160,
// from just under 40 to 48.
float route_stub_length(float manhattan) {
  if (manhattan >= 160.0f) return 48.0f;
  return std::min(48.0f, std::max(8.0f, 0.25f * manhattan));
}

std::optional<Route> connector_router(float start_x, float start_y, float end_x, float end_y, BindingSide start_side,
                                      BindingSide end_side, std::span<const RouteObstacle> obstacles, float stub_cap,
                                      float straightness_weight) {
  if (obstacles.empty()) return std::nullopt;
  const LinePoint start{start_x, start_y};
  const LinePoint end{end_x, end_y};
  const core::Rect area{std::min(start_x, end_x) - 200.0f, std::min(start_y, end_y) - 200.0f,
                        std::max(start_x, end_x) + 200.0f, std::max(start_y, end_y) + 200.0f};
  Lists lists;
  for (const RouteObstacle& o : obstacles) {
    if (!touches(o.rect, area)) continue;
    lists.kept.push_back(o);
    RouteObstacle grown = o;
    grown.rect = {o.rect.min_x - 12.0f, o.rect.min_y - 12.0f, o.rect.max_x + 12.0f, o.rect.max_y + 12.0f};
    lists.inflated.push_back(std::move(grown));
  }
  if (lists.kept.empty()) return std::nullopt;

  const float stub = route_stub_length(std::fabs(end_x - start_x) + std::fabs(end_y - start_y));
  // The cap applies to the stubbed variants and the grid endpoints. The extra Z candidate below is
  // built with the uncapped length.
  const float capped = std::min(stub, std::max(stub_cap, 1.0f));
  const bool start_bound = start_side != kNoSide;
  const bool end_bound = end_side != kNoSide;

  std::vector<Route> candidates;
  candidates.reserve(5);
  candidates.push_back(route_l_candidate(start, end, true));
  candidates.push_back(route_l_candidate(start, end, false));
  candidates.push_back(route_z_candidate(start, end, true));
  candidates.push_back(route_z_candidate(start, end, false));
  if (start_bound) {
    // Splitting x makes the first segment horizontal, which suits a left or right side; for the
    // other sides the Z starts vertically.
    Route z = route_z_candidate(start, end, start_side == kSideRight || start_side == kSideLeft);
    add_route_end_stubs(z, start_side, end_side, stub);
    candidates.push_back(simplify_route(z));
  }

  const auto stubbed = [&](const Route& c) {
    Route r = c;
    add_route_end_stubs(r, start_side, end_side, capped);
    return r;
  };

  std::optional<Route> best;
  float best_cost = std::numeric_limits<float>::infinity();
  bool found = false;
  for (const Route& c : candidates) {
    // The usable test must come first, because it guarantees the two points that c[1] and
    // c[c.size() - 2] read. A bare candidate must also leave and enter through the bound sides, as
    // it has no added stubs to do so.
    if (usable(c) && !lists.blocked(c, start_side, end_side) &&
        (!start_bound || route_leaves_start_side(c[0], c[1], start_side)) &&
        (!end_bound || route_enters_end_side(c[c.size() - 2], c.back(), end_side))) {
      found = true;
      if (const float cost = route_cost(c); cost < best_cost) {
        best = c;
        best_cost = cost;
      }
    }
    const Route c1 = simplify_route(stubbed(c));
    if (usable(c1) && !lists.blocked(c1, start_side, end_side)) {
      Route c2 = shortcut_route(c1, lists.kept, lists.inflated, start_side, end_side);
      found = true;
      if (const float cost = route_cost(c2); cost < best_cost) {
        best = std::move(c2);
        best_cost = cost;
      }
    }
  }
  // A positive weight goes on to the grid search even with a candidate in hand; best is then kept
  // for the final return.
  if (straightness_weight <= 0.0f && found) return best;

  const LinePoint s = start + side_outward(start_side) * capped;
  const LinePoint e = end + side_outward(end_side) * capped;
  if (auto grid = route_grid_search(s, e, lists.inflated, start_side, straightness_weight)) {
    Route p = simplify_route(*grid);
    // The real endpoints are put back before front and back are overwritten. In the other order a
    // stub tip at (48,0) for a start at (0,0) would be replaced by the start and lost.
    if (start_bound && length_sq(p.front() - start) > 1.0f) p.insert(p.begin(), start);
    if (end_bound && length_sq(p.back() - end) > 1.0f) p.push_back(end);
    p.front() = start;
    p.back() = end;
    p = shortcut_route(p, lists.kept, lists.inflated, start_side, end_side);
    if (usable(p) && !lists.blocked(p, start_side, end_side)) return p;
  }

  std::optional<Route> fallback;
  float fallback_cost = std::numeric_limits<float>::infinity();
  for (const Route& c : candidates) {
    // Here the shortcut runs before the blocked test, so a stubbed candidate rejected above gets
    // another chance if the shortcut cuts away its blocked stretch.
    Route c3 = shortcut_route(stubbed(c), lists.kept, lists.inflated, start_side, end_side);
    if (!usable(c3) || lists.blocked(c3, start_side, end_side)) continue;
    if (const float cost = route_cost(c3); cost < fallback_cost) {
      fallback = std::move(c3);
      fallback_cost = cost;
    }
  }
  if (fallback) return fallback;
  // Reached with a value only when the weight is positive; otherwise a found candidate has already
  // been returned.
  return best;
}

std::optional<Route> route_orthogonal(float start_x, float start_y, float end_x, float end_y, BindingSide start_side,
                                      BindingSide end_side, std::span<const RouteObstacle> obstacles) {
  // A cap of 48 trims nothing, since route_stub_length does not exceed it, and zero weight leaves
  // the grid search for cases where no candidate passes.
  return connector_router(start_x, start_y, end_x, end_y, start_side, end_side, obstacles, 48.0f, 0.0f);
}

}  // namespace tarvel::plugin_line_element
