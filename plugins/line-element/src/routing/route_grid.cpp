#include "tarvel/plugins/line-element/route_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

// IEEE total order: the float's bits as a signed key.
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

void sort_and_merge(std::vector<float>& values) {
  std::sort(values.begin(), values.end(), total_less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (kept == 0 || !(std::fabs(values[i] - values[kept - 1]) < 0.5f)) values[kept++] = values[i];
  values.resize(kept);
}

// Midlines through the gaps between neighbours in min order along one axis.
template <class MinOf, class MaxOf, class CrossMin, class CrossMax>
void add_gap_lines(std::span<const RouteObstacle> inflated, std::vector<float>& out, MinOf min_of, MaxOf max_of,
                   CrossMin cross_min, CrossMax cross_max) {
  std::vector<std::size_t> order(inflated.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_less(min_of(inflated[a].rect), min_of(inflated[b].rect));
  });
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    const core::Rect& a = inflated[order[k]].rect;
    const core::Rect& b = inflated[order[k + 1]].rect;
    const float left = max_of(a) + 12.0f;
    const float right = min_of(b) - 12.0f;
    const float gap = right - left;
    if (gap > 1.0f && gap <= 400.0f && cross_max(a) + 12.0f >= cross_min(b) - 12.0f &&
        cross_max(b) + 12.0f >= cross_min(a) - 12.0f)
      out.push_back((left + right) * 0.5f);
  }
}

struct Scratch {
  std::vector<float> g;
  std::vector<std::uint32_t> predecessor;
  std::vector<std::uint8_t> edge_state;
  std::vector<float> to_goal_x, to_goal_y;
  std::vector<std::vector<std::uint32_t>> on_column, on_row;
  std::vector<std::uint32_t> outlines;
  std::vector<std::int32_t> column_steps, row_steps;
  RouteHeap open;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kNoPredecessor = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t kEdgeUnknown = 0;
constexpr std::uint8_t kEdgeClear = 1;
constexpr std::uint8_t kEdgeBlocked = 2;

RouteDirection start_direction(BindingSide side) {
  if (side > kSideLeft) return 0;
  const auto [dx, dy] = side_outward(side);
  if (std::fabs(dx) < std::fabs(dy)) return dy < 0.0f ? 4 : 3;
  return dx < 0.0f ? 2 : 1;
}

bool horizontal(RouteDirection d) { return d == 1 || d == 2; }

}  // namespace

RouteGrid build_route_grid(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated) {
  RouteGrid grid;
  grid.xs = {s.first, (s.first + e.first) * 0.5f, e.first};
  grid.ys = {s.second, (s.second + e.second) * 0.5f, e.second};
  for (const RouteObstacle& o : inflated) {
    grid.xs.push_back(o.rect.min_x - 12.0f);
    grid.xs.push_back(o.rect.max_x + 12.0f);
    grid.ys.push_back(o.rect.min_y - 12.0f);
    grid.ys.push_back(o.rect.max_y + 12.0f);
    if (o.outline) {
      for (const LinePoint& p : *o.outline) {
        grid.xs.push_back(p.first);
        grid.ys.push_back(p.second);
      }
    }
  }
  add_gap_lines(
      inflated, grid.xs, [](const core::Rect& r) { return r.min_x; }, [](const core::Rect& r) { return r.max_x; },
      [](const core::Rect& r) { return r.min_y; }, [](const core::Rect& r) { return r.max_y; });
  add_gap_lines(
      inflated, grid.ys, [](const core::Rect& r) { return r.min_y; }, [](const core::Rect& r) { return r.max_y; },
      [](const core::Rect& r) { return r.min_x; }, [](const core::Rect& r) { return r.max_x; });
  sort_and_merge(grid.xs);
  sort_and_merge(grid.ys);
  return grid;
}

std::size_t grid_coordinate_index(float value, std::span<const float> list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (std::fabs(list[i] - value) < 1.0f) return i;
  return 0;
}

bool route_heap_order(const RouteHeapEntry& a, const RouteHeapEntry& b) {
  if (total_key(a.f) != total_key(b.f)) return total_less(a.f, b.f);
  return total_less(a.g, b.g);
}

std::optional<Route> route_grid_search(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated,
                                       BindingSide start_side, float straightness_weight) {
  const RouteGrid grid = build_route_grid(s, e, inflated);
  const std::size_t w = grid.xs.size();
  const std::size_t h = grid.ys.size();
  const std::uint32_t start_cell =
      static_cast<std::uint32_t>(grid_coordinate_index(s.second, grid.ys) * w + grid_coordinate_index(s.first, grid.xs));
  const std::uint32_t goal_cell =
      static_cast<std::uint32_t>(grid_coordinate_index(e.second, grid.ys) * w + grid_coordinate_index(e.first, grid.xs));
  const auto point_of = [&](std::uint32_t cell) { return LinePoint{grid.xs[cell % w], grid.ys[cell / w]}; };

  const RouteDirection first_direction = start_direction(start_side);
  const LinePoint line = e - s;
  const float line_length = std::max(length(line), 1.0f);
  const float weight = std::max(straightness_weight, 0.0f);

  // The search's arrays live on between calls of this thread only to keep their
  // memory: every call sets them up afresh.
  thread_local Scratch scratch;
  std::vector<float>& g = scratch.g;
  std::vector<std::uint32_t>& predecessor = scratch.predecessor;
  std::vector<std::uint8_t>& edge_state = scratch.edge_state;
  g.assign(w * h * 5, kInf);
  // Only states whose g was lowered are followed back, and the start state's
  // g (0) never is: no other entry needs setting.
  predecessor.resize(w * h * 5);
  edge_state.assign(w * h * 4, kEdgeUnknown);
  // The heuristic's two terms per column and per row.
  std::vector<float>& to_goal_x = scratch.to_goal_x;
  std::vector<float>& to_goal_y = scratch.to_goal_y;
  to_goal_x.resize(w);
  to_goal_y.resize(h);
  for (std::size_t i = 0; i < w; ++i) to_goal_x[i] = std::fabs(grid.xs[i] - e.first);
  for (std::size_t j = 0; j < h; ++j) to_goal_y[j] = std::fabs(grid.ys[j] - e.second);
  // Per grid line, the obstacles a step along it can hit: rectangles whose open
  // span (shrunk by 0.5) holds the line, and every outline.
  std::vector<std::vector<std::uint32_t>>& on_column = scratch.on_column;
  std::vector<std::vector<std::uint32_t>>& on_row = scratch.on_row;
  for (auto* lines : {&on_column, &on_row}) {
    for (auto& line : *lines) line.clear();
  }
  on_column.resize(std::max(on_column.size(), w));
  on_row.resize(std::max(on_row.size(), h));
  std::vector<std::uint32_t>& outlines = scratch.outlines;
  outlines.clear();
  for (std::uint32_t k = 0; k < inflated.size(); ++k) {
    const RouteObstacle& o = inflated[k];
    if (o.outline) outlines.push_back(k);
    for (std::size_t i = 0; i < w; ++i)
      if (o.outline || (o.rect.min_x + 0.5f < grid.xs[i] && grid.xs[i] < o.rect.max_x - 0.5f)) on_column[i].push_back(k);
    for (std::size_t j = 0; j < h; ++j)
      if (o.outline || (o.rect.min_y + 0.5f < grid.ys[j] && grid.ys[j] < o.rect.max_y - 0.5f)) on_row[j].push_back(k);
  }
  // With finite lines and rectangles the rectangle tests of all steps between
  // neighbouring lines are marked up front: along a line, the steps a
  // rectangle's test holds are one run between two searches of the sorted
  // lines. Otherwise (or for a step under 1 across x, which the test takes as
  // vertical at its start) each step runs the test itself.
  const auto finite = [](float v) { return std::isfinite(v); };
  bool marked = std::all_of(grid.xs.begin(), grid.xs.end(), finite) && std::all_of(grid.ys.begin(), grid.ys.end(), finite);
  for (const RouteObstacle& o : inflated) {
    marked = marked && finite(o.rect.min_x) && finite(o.rect.min_y) && finite(o.rect.max_x) && finite(o.rect.max_y);
  }
  // Per line, the steps to the next line across it: column i's step between rows j and j + 1 at
  // i * h + j, row j's between columns i and i + 1 at j * w + i, each line with one slot to spare
  // for the ends of its runs; the count of rectangles whose test the step hits.
  std::vector<std::int32_t>& column_steps = scratch.column_steps;
  std::vector<std::int32_t>& row_steps = scratch.row_steps;
  if (marked) {
    column_steps.assign(w * h, 0);
    row_steps.assign(w * h, 0);
    // Steps between consecutive `lines` that the span (low, high) open holds: from the one whose
    // far line lies above low to the one whose near line lies below high.
    const auto mark = [](std::span<const float> lines, float low, float high, std::int32_t* runs) {
      const std::size_t above = static_cast<std::size_t>(
          std::partition_point(lines.begin(), lines.end(), [&](float v) { return v <= low; }) - lines.begin());
      const std::size_t below = static_cast<std::size_t>(
          std::partition_point(lines.begin(), lines.end(), [&](float v) { return v < high; }) - lines.begin());
      const std::size_t first = above > 0 ? above - 1 : 0;
      const std::size_t last_end = std::min(below, lines.size() - 1);  // one past the last step
      if (first < last_end) {
        runs[first] += 1;
        runs[last_end] -= 1;
      }
    };
    for (std::size_t i = 0; i < w && h > 1; ++i) {
      std::int32_t* runs = column_steps.data() + i * h;
      for (const std::uint32_t k : on_column[i]) {
        if (!inflated[k].outline) mark(grid.ys, inflated[k].rect.min_y + 0.5f, inflated[k].rect.max_y - 0.5f, runs);
      }
    }
    for (std::size_t j = 0; j < h && w > 1; ++j) {
      std::int32_t* runs = row_steps.data() + j * w;
      for (const std::uint32_t k : on_row[j]) {
        if (!inflated[k].outline) mark(grid.xs, inflated[k].rect.min_x + 0.5f, inflated[k].rect.max_x - 0.5f, runs);
      }
    }
    // The runs' starts and ends summed along each line.
    const auto sum_along = [](std::int32_t* runs, std::size_t length) {
      std::int32_t sum = 0;
      for (std::size_t k = 0; k + 1 < length; ++k) {
        sum += runs[k];
        runs[k] = sum;
      }
    };
    for (std::size_t i = 0; i < w && h > 1; ++i) sum_along(column_steps.data() + i * h, h);
    for (std::size_t j = 0; j < h && w > 1; ++j) sum_along(row_steps.data() + j * w, w);
  }
  // A step's test does not depend on the direction of arrival: it runs once
  // per cell and move, and the other states of the cell reuse it.
  const auto step_blocked = [&](std::uint32_t cell, std::size_t ix, std::size_t iy, RouteDirection move, LinePoint p,
                                LinePoint q) {
    std::uint8_t& state = edge_state[std::size_t{cell} * 4 + (move - 1)];
    if (state == kEdgeUnknown) {
      state = kEdgeClear;
      const auto hits_any = [&](std::span<const std::uint32_t> list, bool outlines_only) {
        for (const std::uint32_t k : list) {
          if (outlines_only && !inflated[k].outline) continue;
          if (segment_hits_obstacle(p, q, inflated[k])) return true;
        }
        return false;
      };
      // Only the obstacles the test can hit on this line: a step with |dx| < 1 is tested as vertical at P.x.
      const bool as_vertical = !horizontal(move) || std::fabs(q.first - p.first) < 1.0f;
      bool hit = false;
      if (!marked || (horizontal(move) && as_vertical)) {
        hit = hits_any(as_vertical ? on_column[ix] : on_row[iy], false);
      } else {
        if (as_vertical) {
          hit = column_steps[ix * h + (move == 3 ? iy : iy - 1)] > 0;
        } else {
          hit = row_steps[iy * w + (move == 1 ? ix : ix - 1)] > 0;
        }
        if (!hit && !outlines.empty()) hit = hits_any(outlines, true);
      }
      if (hit) state = kEdgeBlocked;
    }
    return state == kEdgeBlocked;
  };
  // The cell a move from (ix, iy) leads to; false at the grid's border.
  const auto step = [&](std::size_t ix, std::size_t iy, RouteDirection move, std::size_t& nx, std::size_t& ny) {
    nx = ix;
    ny = iy;
    switch (move) {
      case 1: return ++nx < w;
      case 2: return nx-- > 0;
      case 3: return ++ny < h;
      default: return ny-- > 0;
    }
  };
  // When every step into the goal cell is blocked the search cannot end there:
  // answer at once instead of draining the whole grid.
  if (start_cell != goal_cell) {
    bool reachable = false;
    const std::size_t gx = goal_cell % w, gy = goal_cell / w;
    for (RouteDirection move = 1; move <= 4 && !reachable; ++move) {
      const RouteDirection back = move == 1 ? 2 : move == 2 ? 1 : move == 3 ? 4 : 3;
      std::size_t fx = 0, fy = 0;
      if (step(gx, gy, back, fx, fy)) {
        const auto from = static_cast<std::uint32_t>(fy * w + fx);
        if (!step_blocked(from, fx, fy, move, point_of(from), point_of(goal_cell))) reachable = true;
      }
    }
    if (!reachable) return std::nullopt;
  }

  // Marked steps read their answer without the per-step memo when no outline needs testing.
  const bool only_rectangles = marked && outlines.empty();
  const auto width = static_cast<std::uint32_t>(w);
  RouteHeap& open = scratch.open;
  open.clear();
  g[std::size_t{start_cell} * 5 + first_direction] = 0.0f;
  predecessor[std::size_t{start_cell} * 5 + first_direction] = kNoPredecessor;
  open.push({start_cell, 0.0f, to_goal_x[start_cell % w] + to_goal_y[start_cell / w], first_direction});

  while (!open.empty()) {
    const RouteHeapEntry entry = open.pop();
    const auto cell = static_cast<std::uint32_t>(entry.cell);
    const std::size_t state = std::size_t{cell} * 5 + entry.direction;
    if (entry.g > g[state]) continue;
    if (cell == goal_cell) break;
    const std::uint32_t row = cell / width;
    const std::size_t ix = cell - row * width, iy = row;
    const LinePoint p{grid.xs[ix], grid.ys[iy]};
    // The four moves in their order, each with its own reverse and border spelled out.
    const auto try_move = [&]<RouteDirection move>() {
      constexpr RouteDirection back = move == 1 ? 2 : move == 2 ? 1 : move == 3 ? 4 : 3;
      constexpr bool along_x = move == 1 || move == 2;
      if (entry.direction == back) return;
      if constexpr (move == 1) {
        if (ix + 1 >= w) return;
      } else if constexpr (move == 2) {
        if (ix == 0) return;
      } else if constexpr (move == 3) {
        if (iy + 1 >= h) return;
      } else {
        if (iy == 0) return;
      }
      const std::size_t nx = move == 1 ? ix + 1 : move == 2 ? ix - 1 : ix;
      const std::size_t ny = move == 3 ? iy + 1 : move == 4 ? iy - 1 : iy;
      const auto next = static_cast<std::uint32_t>(ny * w + nx);
      const LinePoint q{grid.xs[nx], grid.ys[ny]};
      if constexpr (along_x) {
        // A step under 1 across x is tested as vertical at P.x, by the per-step test.
        if (only_rectangles && !(std::fabs(q.first - p.first) < 1.0f)) {
          if (row_steps[iy * w + (move == 1 ? ix : ix - 1)] > 0) return;
        } else if (step_blocked(cell, ix, iy, move, p, q)) {
          return;
        }
      } else if (only_rectangles) {
        if (column_steps[ix * h + (move == 3 ? iy : iy - 1)] > 0) return;
      } else if (step_blocked(cell, ix, iy, move, p, q)) {
        return;
      }
      const float bend = entry.direction != 0 && horizontal(entry.direction) != along_x ? 20.0f : 0.0f;
      // One coordinate of a step is unchanged, so its length is the other's difference (what the square root gives).
      const float seg = along_x ? std::fabs(q.first - p.first) : std::fabs(q.second - p.second);
      const float short_cost = seg < 18.0f && cell != start_cell && next != goal_cell
                                   ? 24.0f * std::max(0.0f, 1.0f - seg / 18.0f)
                                   : 0.0f;
      float new_g = seg + entry.g + bend + short_cost;
      // Without straightness the deviation term is +0, which adds nothing.
      if (weight > 0.0f) {
        new_g += std::fabs((q.first - s.first) * line.second - (q.second - s.second) * line.first) / line_length *
                 weight * std::min(seg / line_length, 1.0f);
      }
      const std::size_t next_state = std::size_t{next} * 5 + move;
      if (g[next_state] > new_g) {
        g[next_state] = new_g;
        predecessor[next_state] = static_cast<std::uint32_t>(state);
        open.push({next, new_g, new_g + (to_goal_x[nx] + to_goal_y[ny]), move});
      }
    };
    try_move.template operator()<1>();
    try_move.template operator()<2>();
    try_move.template operator()<3>();
    try_move.template operator()<4>();
  }

  std::size_t goal_state = std::size_t{goal_cell} * 5;
  for (std::size_t d = 1; d < 5; ++d)
    if (total_less(g[std::size_t{goal_cell} * 5 + d], g[goal_state])) goal_state = std::size_t{goal_cell} * 5 + d;
  if (std::isinf(g[goal_state])) return std::nullopt;
  Route path;
  for (std::uint32_t at = static_cast<std::uint32_t>(goal_state); at != kNoPredecessor; at = predecessor[at])
    path.push_back(point_of(at / 5));
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace tarvel::plugin_line_element
