/*
 * Makes seeded routing boards and measures the routes drawn on them. make_board places the boxes
 * and joins them with connectors whose ends come from side_midpoint, and board_json writes that
 * board as text. Each found route goes through add_route, which tests it against the boxes and
 * appends its bends and length to a RouteStats; percentile then summarises such lists.
 */
#include "board.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace connectors_bench {

using namespace tarvel::plugin_line_element;

// The seed repeats a board only with the same standard library, since shuffle and the
// distributions are not fixed by the standard. The order of the draws matters too: one extra draw
// changes everything after it.
Board make_board(std::uint32_t seed, std::size_t boxes, std::size_t connectors, int reach, float pitch) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // A tenth more cells than boxes leaves gaps: 1,000 boxes give a side of 34, so 1,156 cells with
  // 156 empty.
  const int side_cells = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(boxes) * 1.1)));
  std::vector<int> cells(static_cast<std::size_t>(side_cells * side_cells));
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int>(i);
  std::shuffle(cells.begin(), cells.end(), rng);
  cells.resize(boxes);
  // Shuffling and cutting picks the cells at random; sorting then makes box indices follow the
  // lattice row by row.
  std::sort(cells.begin(), cells.end());
  Board board;
  std::vector<std::pair<int, int>> at;
  for (const int c : cells) {
    const int i = c % side_cells, j = c / side_cells;
    const float w = 40.0f + 70.0f * unit(rng), h = 40.0f + 70.0f * unit(rng);
    // The jitter keeps a box 10 short of the next cell, which needs a pitch of at least 120 for
    // the widest box. At pitch 160 a box 110 wide moves by up to 40.
    const float x = static_cast<float>(i) * pitch + unit(rng) * (pitch - 10.0f - w);
    const float y = static_cast<float>(j) * pitch + unit(rng) * (pitch - 10.0f - h);
    board.boxes.push_back({std::nullopt, {x, y, x + w, y + h}});
    at.emplace_back(i, j);
  }
  std::uniform_int_distribution<std::size_t> pick(0, boxes - 1);
  std::uniform_int_distribution<int> side(0, 3);
  // Ends only when enough pairs are accepted, so some two different boxes must lie within reach.
  // Columns and rows are checked separately: reach 2 allows two across and two up. A pair may be
  // drawn again.
  while (board.connectors.size() < connectors) {
    const std::size_t a = pick(rng), b = pick(rng);
    if (a == b || std::abs(at[a].first - at[b].first) > reach || std::abs(at[a].second - at[b].second) > reach)
      continue;
    Connector c;
    c.a = static_cast<std::uint32_t>(a);
    c.b = static_cast<std::uint32_t>(b);
    c.sa = static_cast<BindingSide>(side(rng));
    c.sb = static_cast<BindingSide>(side(rng));
    c.start = side_midpoint(board.boxes[a], c.sa);
    c.end = side_midpoint(board.boxes[b], c.sb);
    board.connectors.push_back(c);
  }
  return board;
}

LinePoint side_midpoint(const RouteObstacle& box, BindingSide side) {
  const auto& r = box.rect;
  const float cx = (r.min_x + r.max_x) * 0.5f, cy = (r.min_y + r.max_y) * 0.5f;
  switch (side) {
    case kSideTop: return {cx, r.max_y};
    case kSideRight: return {r.max_x, cy};
    case kSideBottom: return {cx, r.min_y};
    default: return {r.min_x, cy};
  }
}

std::string board_json(const Board& board) {
  std::ostringstream out;
  // Nine significant digits bring a float back exactly when it is read.
  out.precision(9);
  out << "{\"boxes\":[";
  for (std::size_t i = 0; i < board.boxes.size(); ++i) {
    const auto& r = board.boxes[i].rect;
    out << (i ? "," : "") << "[" << r.min_x << "," << r.min_y << "," << r.max_x << "," << r.max_y << "]";
  }
  out << "],\"connectors\":[";
  for (std::size_t i = 0; i < board.connectors.size(); ++i) {
    const auto& c = board.connectors[i];
    out << (i ? "," : "") << "[" << c.a << "," << int(c.sa) << "," << c.b << "," << int(c.sb) << "]";
  }
  out << "]}";
  return out.str();
}

bool route_hits_boxes(const Route& route, const std::vector<RouteObstacle>& boxes) {
  for (std::size_t i = 0; i + 1 < route.size(); ++i)
    for (const auto& b : boxes)
      if (segment_hits_obstacle(route[i], route[i + 1], b)) return true;
  return false;
}

void add_route(RouteStats& stats, const Route& route, const std::vector<RouteObstacle>& boxes) {
  ++stats.found;
  if (route_hits_boxes(route, boxes)) ++stats.blocked;
  stats.bends.push_back(static_cast<double>(count_route_bends(route)));
  double length = 0;
  for (std::size_t i = 0; i + 1 < route.size(); ++i)
    length += std::hypot(route[i + 1].first - route[i].first, route[i + 1].second - route[i].second);
  stats.lengths.push_back(length);
}

// Nearest rank, without interpolation: 1,000 values at 0.99 give rank 990, index 989. The list is
// taken by value because it is sorted here; an empty one gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) ;
  return values[std::min(values.size() - 1, k == 0 ? 0 : k - 1)];
}

}  // namespace connectors_bench
