#include "tarvel/plugins/line-element/route_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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
// The mapping is its own inverse.
float from_total_key(std::int32_t key) {
  return std::bit_cast<float>(key ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1));
}
// The key as unsigned above a tie-break, so the two sort as one number.
std::uint64_t total_key_above(float v, std::uint32_t below) {
  return (std::uint64_t{static_cast<std::uint32_t>(total_key(v)) ^ 0x80000000u} << 32) | below;
}

// Sorted in total order through the keys (equal keys are equal bits), then merged.
void sort_and_merge(std::vector<float>& values) {
  thread_local std::vector<std::int32_t> keys;
  keys.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = total_key(values[i]);
  std::sort(keys.begin(), keys.end());
  std::size_t kept = 0;
  for (const std::int32_t key : keys) {
    const float v = from_total_key(key);
    if (kept == 0 || !(std::fabs(v - values[kept - 1]) < 0.5f)) values[kept++] = v;
  }
  values.resize(kept);
}

// Midlines through the gaps between neighbours in min order along one axis
// (a stable order: equal mins keep their list order).
template <class MinOf, class MaxOf, class CrossMin, class CrossMax>
void add_gap_lines(std::span<const RouteObstacle> inflated, std::vector<float>& out, MinOf min_of, MaxOf max_of,
                   CrossMin cross_min, CrossMax cross_max) {
  thread_local std::vector<std::uint64_t> order;
  order.resize(inflated.size());
  for (std::size_t i = 0; i < inflated.size(); ++i)
    order[i] = total_key_above(min_of(inflated[i].rect), static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end());
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    const core::Rect& a = inflated[static_cast<std::uint32_t>(order[k])].rect;
    const core::Rect& b = inflated[static_cast<std::uint32_t>(order[k + 1])].rect;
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
  // A cell's five g entries are set up when a search first reaches it: its
  // stamp is then the search's, which no earlier search of the thread had.
  std::vector<std::uint32_t> stamp;
  std::uint32_t search = 0;
  std::vector<std::uint32_t> predecessor;
  // Per cell, the moves out of it that leave the grid or hit an obstacle (bit move - 1), and
  // kTested once no further test can add one.
  std::vector<std::uint8_t> blocked;
  std::vector<float> to_goal_x, to_goal_y;
  // Per step between neighbouring lines: its length and the short-segment cost it pays in the middle of a path.
  std::vector<float> step_x, step_y, short_x, short_y;
  std::vector<std::uint32_t> outlines;
  RouteHeap open;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kNoPredecessor = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t kTested = 0x10;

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
  std::size_t points = 0;
  for (const RouteObstacle& o : inflated) points += o.outline ? o.outline->size() : 0;
  grid.xs.reserve(3 + 3 * inflated.size() + points);
  grid.ys.reserve(3 + 3 * inflated.size() + points);
  grid.xs.assign({s.first, (s.first + e.first) * 0.5f, e.first});
  grid.ys.assign({s.second, (s.second + e.second) * 0.5f, e.second});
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
  // Cells are numbered along rows of a power-of-two stride, so a cell's column
  // and row are a mask and a shift away; the numbers only name cells (the
  // search's order and costs never read them).
  const std::size_t stride = std::bit_ceil(w);
  const auto shift = static_cast<unsigned>(std::countr_zero(stride));
  const std::size_t column_mask = stride - 1;
  const std::uint32_t start_cell =
      static_cast<std::uint32_t>(grid_coordinate_index(s.second, grid.ys) * stride + grid_coordinate_index(s.first, grid.xs));
  const std::uint32_t goal_cell =
      static_cast<std::uint32_t>(grid_coordinate_index(e.second, grid.ys) * stride + grid_coordinate_index(e.first, grid.xs));
  const auto point_of = [&](std::uint32_t cell) { return LinePoint{grid.xs[cell & column_mask], grid.ys[cell >> shift]}; };

  const RouteDirection first_direction = start_direction(start_side);
  const LinePoint line = e - s;
  const float line_length = std::max(length(line), 1.0f);
  const float weight = std::max(straightness_weight, 0.0f);

  // The search's arrays live on between calls of this thread only to keep their
  // memory: every call sets them up afresh.
  thread_local Scratch scratch;
  std::vector<float>& g = scratch.g;
  std::vector<std::uint32_t>& predecessor = scratch.predecessor;
  g.resize(stride * h * 5);
  std::vector<std::uint32_t>& stamp = scratch.stamp;
  if (stamp.size() < stride * h) stamp.resize(stride * h, scratch.search);
  if (++scratch.search == 0) {
    std::fill(stamp.begin(), stamp.end(), 0u);
    scratch.search = 1;
  }
  const std::uint32_t search = scratch.search;
  // The cell's g entries, all +infinity until its first visit.
  const auto g_of = [&](std::uint32_t cell) {
    float* at = g.data() + std::size_t{cell} * 5;
    if (stamp[cell] != search) {
      stamp[cell] = search;
      std::fill_n(at, 5, kInf);
    }
    return at;
  };
  // Only states whose g was lowered are followed back, and the start state's
  // g (0) never is: no other entry needs setting.
  predecessor.resize(stride * h * 5);
  // The heuristic's two terms per column and per row.
  std::vector<float>& to_goal_x = scratch.to_goal_x;
  std::vector<float>& to_goal_y = scratch.to_goal_y;
  to_goal_x.resize(w);
  to_goal_y.resize(h);
  for (std::size_t i = 0; i < w; ++i) to_goal_x[i] = std::fabs(grid.xs[i] - e.first);
  for (std::size_t j = 0; j < h; ++j) to_goal_y[j] = std::fabs(grid.ys[j] - e.second);
  // One coordinate of a step is unchanged, so its length is the other's
  // difference (what the square root gives), the same either way along it.
  const auto step_costs = [](std::span<const float> lines, std::vector<float>& steps, std::vector<float>& shorts) {
    steps.resize(lines.size());
    shorts.resize(lines.size());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const float seg = std::fabs(lines[i + 1] - lines[i]);
      steps[i] = seg;
      shorts[i] = seg < 18.0f ? 24.0f * std::max(0.0f, 1.0f - seg / 18.0f) : 0.0f;
    }
  };
  step_costs(grid.xs, scratch.step_x, scratch.short_x);
  step_costs(grid.ys, scratch.step_y, scratch.short_y);
  const float* step_x = scratch.step_x.data();
  const float* step_y = scratch.step_y.data();
  const float* short_x = scratch.short_x.data();
  const float* short_y = scratch.short_y.data();
  std::vector<std::uint32_t>& outlines = scratch.outlines;
  outlines.clear();
  for (std::uint32_t k = 0; k < inflated.size(); ++k) {
    if (inflated[k].outline) outlines.push_back(k);
  }

  // The grid's border blocks the moves across it.
  std::vector<std::uint8_t>& blocked = scratch.blocked;
  blocked.assign(stride * h, 0);
  for (std::size_t j = 0; j < h; ++j) {
    blocked[j * stride] |= 2;
    blocked[j * stride + w - 1] |= 1;
  }
  for (std::size_t i = 0; i < w; ++i) {
    blocked[i] |= 8;
    blocked[(h - 1) * stride + i] |= 4;
  }
  const auto hits_any = [&](LinePoint p, LinePoint q) {
    return std::any_of(inflated.begin(), inflated.end(),
                       [&](const RouteObstacle& o) { return segment_hits_obstacle(p, q, o); });
  };
  // With finite lines and rectangles the rectangle tests of all steps are
  // marked up front: the steps one rectangle's test holds are a block of lines
  // by a run of steps along them, each found by two searches of the sorted
  // lines. Otherwise every step runs the test against every obstacle when its
  // cell is first reached.
  const auto finite = [](float v) { return std::isfinite(v); };
  bool marked = std::all_of(grid.xs.begin(), grid.xs.end(), finite) && std::all_of(grid.ys.begin(), grid.ys.end(), finite);
  for (const RouteObstacle& o : inflated) {
    marked = marked && finite(o.rect.min_x) && finite(o.rect.min_y) && finite(o.rect.max_x) && finite(o.rect.max_y);
  }
  if (marked) {
    // The lines the open span (low, high) holds: [first, end).
    const auto held = [](std::span<const float> lines, float low, float high, std::size_t& first, std::size_t& end) {
      first = static_cast<std::size_t>(std::partition_point(lines.begin(), lines.end(), [&](float v) { return v <= low; }) -
                                       lines.begin());
      end = static_cast<std::size_t>(std::partition_point(lines.begin(), lines.end(), [&](float v) { return v < high; }) -
                                     lines.begin());
      end = std::max(first, end);
    };
    // The steps between consecutive lines that the span holds in part: from the one whose far
    // line lies above low to the one whose near line lies below high.
    const auto stepped = [](std::size_t first, std::size_t end, std::size_t count, std::size_t& from, std::size_t& to) {
      from = first > 0 ? first - 1 : 0;
      to = std::min(end, count - 1);
    };
    for (const RouteObstacle& o : inflated) {
      if (o.outline) continue;
      std::size_t cols_first, cols_end, rows_first, rows_end, from, to;
      held(grid.xs, o.rect.min_x + 0.5f, o.rect.max_x - 0.5f, cols_first, cols_end);
      held(grid.ys, o.rect.min_y + 0.5f, o.rect.max_y - 0.5f, rows_first, rows_end);
      // Along a column the segment test is the vertical one at the column's x.
      stepped(rows_first, rows_end, h, from, to);
      for (std::size_t i = cols_first; i < cols_end; ++i) {
        for (std::size_t k = from; k < to; ++k) {
          blocked[k * stride + i] |= 4;
          blocked[(k + 1) * stride + i] |= 8;
        }
      }
      // Along a row it is the horizontal one at the row's y, but a step under 1
      // is tested as vertical at its start: it hits when the start lies inside.
      stepped(cols_first, cols_end, w, from, to);
      for (std::size_t j = rows_first; j < rows_end; ++j) {
        for (std::size_t k = from; k < to; ++k) {
          if (step_x[k] < 1.0f) continue;
          blocked[j * stride + k] |= 1;
          blocked[j * stride + k + 1] |= 2;
        }
        for (std::size_t i = cols_first; i < cols_end; ++i) {
          if (i + 1 < w && step_x[i] < 1.0f) blocked[j * stride + i] |= 1;
          if (i > 0 && step_x[i - 1] < 1.0f) blocked[j * stride + i] |= 2;
        }
      }
    }
  }
  // What is left to test when a cell is first reached: every move against
  // every obstacle when nothing was marked, else the outlines. A step's test
  // does not depend on the direction of arrival: every state of the cell
  // reuses it.
  const bool tests_left = !marked || !outlines.empty();
  const auto test_cell = [&](std::uint32_t cell) {
    std::uint8_t b = blocked[cell];
    const std::size_t ix = cell & column_mask, iy = cell >> shift;
    const LinePoint p{grid.xs[ix], grid.ys[iy]};
    const LinePoint to[4] = {{ix + 1 < w ? grid.xs[ix + 1] : p.first, p.second},
                             {ix > 0 ? grid.xs[ix - 1] : p.first, p.second},
                             {p.first, iy + 1 < h ? grid.ys[iy + 1] : p.second},
                             {p.first, iy > 0 ? grid.ys[iy - 1] : p.second}};
    for (unsigned m = 0; m < 4; ++m) {
      if (b & (1u << m)) continue;
      const bool hit = !marked ? hits_any(p, to[m])
                               : std::any_of(outlines.begin(), outlines.end(), [&](std::uint32_t k) {
                                   return segment_hits_obstacle(p, to[m], inflated[k]);
                                 });
      if (hit) b |= static_cast<std::uint8_t>(1u << m);
    }
    b |= kTested;
    blocked[cell] = b;
    return b;
  };
  const auto blocked_moves = [&](std::uint32_t cell) {
    const std::uint8_t b = blocked[cell];
    return !tests_left || (b & kTested) ? b : test_cell(cell);
  };
  // When every step into the goal cell is blocked the search cannot end there:
  // answer at once instead of draining the whole grid.
  if (start_cell != goal_cell) {
    const std::size_t gx = goal_cell & column_mask, gy = goal_cell >> shift;
    const auto wide = static_cast<std::uint32_t>(stride);
    const bool reachable = (gx > 0 && !(blocked_moves(goal_cell - 1) & 1)) ||
                           (gx + 1 < w && !(blocked_moves(goal_cell + 1) & 2)) ||
                           (gy > 0 && !(blocked_moves(goal_cell - wide) & 4)) ||
                           (gy + 1 < h && !(blocked_moves(goal_cell + wide) & 8));
    if (!reachable) return std::nullopt;
  }

  RouteHeap& open = scratch.open;
  open.clear();
  g_of(start_cell)[first_direction] = 0.0f;
  predecessor[std::size_t{start_cell} * 5 + first_direction] = kNoPredecessor;
  open.push({start_cell, 0.0f, to_goal_x[start_cell & column_mask] + to_goal_y[start_cell >> shift], first_direction});

  // The move each arrival direction may not take: its reverse.
  constexpr std::uint8_t kReverse[5] = {0, 2, 1, 8, 4};
  while (!open.empty()) {
    const RouteHeapEntry entry = open.pop();
    const auto cell = static_cast<std::uint32_t>(entry.cell);
    const std::size_t state = std::size_t{cell} * 5 + entry.direction;
    if (entry.g > g[state]) continue;
    if (cell == goal_cell) break;
    const unsigned allowed = ~(blocked_moves(cell) | kReverse[entry.direction]);
    const std::size_t ix = cell & column_mask, iy = cell >> shift;
    const bool middle = cell != start_cell;
    // The four moves in their order, each with its own neighbour and step spelled out.
    // Inline, every one: a call per move costs more than the move.
    const auto try_move = [&]<RouteDirection move>() __attribute__((always_inline)) {
      constexpr bool along_x = move == 1 || move == 2;
      if (!(allowed & (1u << (move - 1)))) return;
      const std::size_t nx = move == 1 ? ix + 1 : move == 2 ? ix - 1 : ix;
      const std::size_t ny = move == 3 ? iy + 1 : move == 4 ? iy - 1 : iy;
      const auto next = static_cast<std::uint32_t>(ny * stride + nx);
      const std::size_t at = along_x ? (move == 1 ? ix : ix - 1) : (move == 3 ? iy : iy - 1);
      const float bend = entry.direction != 0 && horizontal(entry.direction) != along_x ? 20.0f : 0.0f;
      const float seg = along_x ? step_x[at] : step_y[at];
      const float short_cost = middle && next != goal_cell ? (along_x ? short_x[at] : short_y[at]) : 0.0f;
      float new_g = seg + entry.g + bend + short_cost;
      // Without straightness the deviation term is +0, which adds nothing.
      if (weight > 0.0f) {
        const LinePoint q{grid.xs[nx], grid.ys[ny]};
        new_g += std::fabs((q.first - s.first) * line.second - (q.second - s.second) * line.first) / line_length *
                 weight * std::min(seg / line_length, 1.0f);
      }
      const std::size_t next_state = std::size_t{next} * 5 + move;
      float& next_g = g_of(next)[move];
      if (next_g > new_g) {
        next_g = new_g;
        predecessor[next_state] = static_cast<std::uint32_t>(state);
        open.push({next, new_g, new_g + (to_goal_x[nx] + to_goal_y[ny]), move});
      }
    };
    try_move.template operator()<1>();
    try_move.template operator()<2>();
    try_move.template operator()<3>();
    try_move.template operator()<4>();
  }

  (void)g_of(goal_cell);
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
