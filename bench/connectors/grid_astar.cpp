/*
 * Finds an orthogonal route between two bound line ends by A* over grid cells, and returns nullopt
 * when an exit cell is blocked or the search runs dry. Obstacles are first painted into a blocked
 * map, then the search runs over states that pair a cell with the direction of travel, so that
 * bends can be priced. The parent links are walked back into a chain, thinned to its corners and
 * shifted from cell positions onto the exact lines of the ends.
 */
#include "grid_astar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>

#include "tarvel/plugins/line-element/point_math.hpp"

namespace connectors_bench {

using namespace tarvel::plugin_line_element;

namespace {

constexpr float kCell = 4.0f;
constexpr float kBend = 20.0f;
// Directions come in opposite pairs, 0/1 along x and 2/3 along y. reverse_of relies on this order:
// 2 ^ 1 is 3 and 3 ^ 1 is 2.
constexpr int kDx[4] = {1, -1, 0, 0};
constexpr int kDy[4] = {0, 0, 1, -1};

int direction_of(BindingSide side) {
  switch (side) {
    case kSideTop: return 2;
    case kSideRight: return 0;
    case kSideBottom: return 3;
    default: return 1;
  }
}
int reverse_of(int d) { return d ^ 1; }

}  // namespace

std::optional<Route> grid_astar_route(LinePoint start, BindingSide start_side, LinePoint end, BindingSide end_side,
                                      const std::vector<RouteObstacle>& obstacles) {
  const LinePoint s_out = start + side_outward(start_side) * 16.0f;
  const LinePoint e_out = end + side_outward(end_side) * 16.0f;
  const float x0 = std::min(start.first, end.first) - 200.0f, y0 = std::min(start.second, end.second) - 200.0f;
  const float x1 = std::max(start.first, end.first) + 200.0f, y1 = std::max(start.second, end.second) + 200.0f;
  // The extra one gives the far edge its own column: ends 100 apart in x span 500 units, so 125
  // steps and 126 columns.
  const int w = static_cast<int>(std::ceil((x1 - x0) / kCell)) + 1;
  const int h = static_cast<int>(std::ceil((y1 - y0) / kCell)) + 1;
  std::vector<std::uint8_t> blocked(static_cast<std::size_t>(w) * h, 0);
  for (const auto& o : obstacles) {
    const auto& r = o.rect;
    if (r.max_x < x0 || r.min_x > x1 || r.max_y < y0 || r.min_y > y1) continue;
    const float gx0 = r.min_x - 12.0f, gy0 = r.min_y - 12.0f, gx1 = r.max_x + 12.0f, gy1 = r.max_y + 12.0f;
    const int i0 = std::max(0, static_cast<int>(std::floor((gx0 - x0) / kCell)));
    const int i1 = std::min(w - 1, static_cast<int>(std::ceil((gx1 - x0) / kCell)));
    const int j0 = std::max(0, static_cast<int>(std::floor((gy0 - y0) / kCell)));
    const int j1 = std::min(h - 1, static_cast<int>(std::ceil((gy1 - y0) / kCell)));
    for (int j = j0; j <= j1; ++j) {
      const float cy = y0 + static_cast<float>(j) * kCell;
      // The comparisons are strict, so a cell exactly 12 units from the rect stays free and a
      // route may run along that margin.
      if (!(cy > gy0 && cy < gy1)) continue;
      for (int i = i0; i <= i1; ++i) {
        const float cx = x0 + static_cast<float>(i) * kCell;
        if (cx > gx0 && cx < gx1) blocked[static_cast<std::size_t>(j) * w + i] = 1;
      }
    }
  }
  const auto cell_of = [&](LinePoint p) {
    const int i = std::clamp(static_cast<int>(std::lround((p.first - x0) / kCell)), 0, w - 1);
    const int j = std::clamp(static_cast<int>(std::lround((p.second - y0) / kCell)), 0, h - 1);
    return j * w + i;
  };
  const int sc = cell_of(s_out), ec = cell_of(e_out);
  if (blocked[sc] || blocked[ec]) return std::nullopt;
  const int start_dir = direction_of(start_side);
  // The last step travels against the end side's outward direction: an end bound on the right (0)
  // must be entered moving left (1).
  const int goal_dir = reverse_of(direction_of(end_side));
  const int ex = ec % w, ey = ec / w;
  // Manhattan distance without bends never exceeds the true remaining cost, so the first goal
  // state popped is a cheapest one.
  const auto heuristic = [&](int c) { return kCell * static_cast<float>(std::abs(c % w - ex) + std::abs(c / w - ey)); };

  // A state is cell * 4 + direction. The same cell reached in two directions keeps two costs,
  // because the next bend depends on how it was entered.
  const std::size_t states = static_cast<std::size_t>(w) * h * 4;
  std::vector<float> g(states, std::numeric_limits<float>::infinity());
  std::vector<std::int32_t> from(states, -1);
  using Entry = std::pair<float, std::int32_t>;  // f, state
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  g[static_cast<std::size_t>(sc) * 4 + start_dir] = 0;
  open.push({heuristic(sc), sc * 4 + start_dir});
  std::int32_t goal = -1;
  while (!open.empty()) {
    const auto [f, state] = open.top();
    open.pop();
    const int cell = state / 4, dir = state % 4;
    const float gs = g[state];
    // The queue has no decrease-key, so a state improved later leaves its older, dearer entry
    // behind. Such entries are dropped here; the small tolerance absorbs float rounding.
    if (f > gs + heuristic(cell) + 1e-3f) continue;
    if (cell == ec && dir == goal_dir) {
      goal = state;
      break;
    }
    const int cx = cell % w, cy = cell / w;
    for (int d = 0; d < 4; ++d) {
      if (d == reverse_of(dir)) continue;
      const int nx = cx + kDx[d], ny = cy + kDy[d];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const int next = ny * w + nx;
      if (blocked[next]) continue;
      // A straight step costs 4 and a turning one 24, so a detour of up to four extra cells is
      // cheaper than one more bend.
      const float ng = gs + kCell + (d != dir ? kBend : 0.0f);
      const std::int32_t ns = next * 4 + d;
      if (ng < g[ns]) {
        g[ns] = ng;
        from[ns] = state;
        open.push({ng + heuristic(next), ns});
      }
    }
  }
  if (goal < 0) return std::nullopt;
  std::vector<std::int32_t> chain;
  for (std::int32_t s = goal; s >= 0; s = from[s]) chain.push_back(s);
  std::reverse(chain.begin(), chain.end());
  // Corners only: a point where the direction changes.
  Route cells;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    // A state holds the direction its cell was entered by, so the turn sits at the cell before the
    // change: directions 0, 0, 2 make the second cell the corner.
    const bool corner = k == 0 || k + 1 == chain.size() || chain[k + 1] % 4 != chain[k] % 4;
    if (!corner) continue;
    const int c = chain[k] / 4;
    cells.push_back({x0 + static_cast<float>(c % w) * kCell, y0 + static_cast<float>(c / w) * kCell});
  }
  // The first and last runs are moved onto the ends' lines (less than 2 units).
  const bool start_vertical = start_side == kSideTop || start_side == kSideBottom;
  const bool end_vertical = end_side == kSideTop || end_side == kSideBottom;
  const auto first_run_end = [&] {
    std::size_t k = 1;
    // Exact float equality works here, as points in one column or row come from the same
    // expression with the same index.
    while (k < cells.size() && (start_vertical ? cells[k].first == cells[0].first : cells[k].second == cells[0].second))
      ++k;
    return k;
  }();
  for (std::size_t k = 0; k < first_run_end; ++k) {
    if (start_vertical) {
      cells[k].first = start.first;
    } else {
      cells[k].second = start.second;
    }
  }
  std::size_t last_run_begin = cells.size() - 1;
  while (last_run_begin > 0 && (end_vertical ? cells[last_run_begin - 1].first == cells.back().first
                                             : cells[last_run_begin - 1].second == cells.back().second))
    --last_run_begin;
  // Copied before the loop rewrites the points. When the whole route is one straight run, this
  // pass overrides the start's line with the end's, and the jog below joins the two.
  const float end_line = end_vertical ? cells.back().first : cells.back().second;
  for (std::size_t k = last_run_begin; k < cells.size(); ++k) {
    float& v = end_vertical ? cells[k].first : cells[k].second;
    if (v == end_line) v = end_vertical ? end.first : end.second;
  }
  Route route{start};
  for (const auto& p : cells)
    if (p != route.back()) route.push_back(p);
  if (route.back() != end) route.push_back(end);
  // A straight run between misaligned ends needs a jog.
  Route out{route.front()};
  for (std::size_t k = 1; k < route.size(); ++k) {
    const LinePoint a = out.back(), b = route[k];
    // The corner takes the next point's x and the previous y: going from (0, 0) to (3, 16) inserts
    // (3, 0).
    if (a.first != b.first && a.second != b.second) out.push_back({b.first, a.second});
    out.push_back(b);
  }
  return out;
}

}  // namespace connectors_bench
