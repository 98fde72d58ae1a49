// Connector routing on one board, every side in the same run:
//   connectors_bench route [--pitch P] [--board FILE]   1,000 connectors among
//     1,000 boxes of 40 to 110 on a lattice P wide (default 160),
//     by the router and by a plain uniform-grid A* (4-unit cells, bend 20);
//     --board writes the board for the libavoid-js peer (avoid.mjs, run.sh).
//   connectors_bench reroute [--no-twin]    one shape of 2,000 moves with 20 of
//     1,000 bound elbows on it: the re-route frame (--no-twin: only the world
//     system's frames, no walking twin, for callgrind).
// Prints a table and one JSON line per side.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "board.hpp"
#include "grid_astar.hpp"
#include "reroute.hpp"
#include "tarvel/plugins/line-element/router.hpp"

using namespace connectors_bench;
using namespace tarvel::plugin_line_element;

namespace {

using Clock = std::chrono::steady_clock;

// Prints one side twice, as a table row and as a JSON line. Times cover every connector tried,
// found or not, while bends and lengths cover found routes only, so a side that finds fewer routes
// has its means taken over a smaller set. The total is the sum of the times in micros, not the
// elapsed time of the run.
void print_side(const char* name, const RouteStats& s, std::size_t total, double area_obstacles_p99) {
  double sum = 0;
  for (const double m : s.micros) sum += m;
  double length = 0;
  for (const double l : s.lengths) length += l;
  std::printf("%-12s total %8.1f ms  median %7.1f us  p99 %8.1f us  found %5.1f%%  blocked %zu  bends median %.0f mean %.2f  length mean %.1f\n",
              name, sum / 1000.0, percentile(s.micros, 0.5), percentile(s.micros, 0.99),
              100.0 * static_cast<double>(s.found) / static_cast<double>(total), s.blocked, percentile(s.bends, 0.5),
              [&] {
                double b = 0;
                for (const double v : s.bends) b += v;
                return s.bends.empty() ? 0.0 : b / static_cast<double>(s.bends.size());
              }(),
              s.lengths.empty() ? 0.0 : length / static_cast<double>(s.lengths.size()));
  std::printf("{\"side\":\"%s\",\"total_ms\":%.3f,\"median_us\":%.3f,\"p99_us\":%.3f,\"found\":%zu,\"routes\":%zu,"
              "\"blocked\":%zu,\"bends_median\":%.1f,\"length_mean\":%.2f,\"area_obstacles_p99\":%.0f}\n",
              name, sum / 1000.0, percentile(s.micros, 0.5), percentile(s.micros, 0.99), s.found, total, s.blocked,
              percentile(s.bends, 0.5), s.lengths.empty() ? 0.0 : length / static_cast<double>(s.lengths.size()),
              area_obstacles_p99);
}

// Counts the boxes that touch the rectangle around both ends, grown by 200 on each side. Ends at
// (100, 100) and (400, 250) give an area from (-100, -100) to (600, 450). Touching edges count, so
// the connector's own two boxes are always among them.
std::size_t area_obstacles(const Board& board, const Connector& c) {
  const float x0 = std::min(c.start.first, c.end.first) - 200, y0 = std::min(c.start.second, c.end.second) - 200;
  const float x1 = std::max(c.start.first, c.end.first) + 200, y1 = std::max(c.start.second, c.end.second) + 200;
  std::size_t n = 0;
  for (const auto& b : board.boxes)
    if (b.rect.max_x >= x0 && x1 >= b.rect.min_x && b.rect.max_y >= y0 && y1 >= b.rect.min_y) ++n;
  return n;
}

// Runs both routers over one board, so the seed and the box and connector counts have to stay put
// for results to be compared between runs.
int route_mode(const char* board_file, float pitch) {
  const Board board = make_board(20261216u, 1000, 1000, 2, pitch);
  // The temporary stream closes at the end of this statement, so the file is written out before
  // any timing starts.
  if (board_file) std::ofstream(board_file) << board_json(board);
  std::vector<double> in_area;
  for (const auto& c : board.connectors) in_area.push_back(static_cast<double>(area_obstacles(board, c)));
  std::printf("board: pitch %.0f, %zu boxes, %zu connectors; obstacles in the routing area median %.0f p99 %.0f max %.0f\n",
              pitch, board.boxes.size(), board.connectors.size(), percentile(in_area, 0.5), percentile(in_area, 0.99),
              percentile(in_area, 1.0));

  // Best of three passes per route, so one scheduling hiccup does not make a p99.
  RouteStats ours, peer;
  std::size_t ours_route_blocked = 0, ours_sides_wrong = 0;
  for (const auto& c : board.connectors) {
    std::optional<Route> r;
    // Larger than any real pass, so the first pass always replaces it.
    double best = 1e18;
    for (int k = 0; k < 3; ++k) {
      const auto t0 = Clock::now();
      r = route_orthogonal(c.start.first, c.start.second, c.end.first, c.end.second, c.sa, c.sb, board.boxes);
      best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // The time is kept even when no route was found; the measures below need a route and use the
    // one from the last pass. All of them run outside the timed part.
    ours.micros.push_back(best);
    if (r) {
      add_route(ours, *r, board.boxes);
      std::vector<RouteObstacle> inflated = board.boxes;
      // Each box grows by 12 on every side, in the same order as the originals: a box from (10,
      // 10) to (60, 60) becomes (-2, -2) to (72, 72). The router's own test takes both lists.
      for (auto& o : inflated) o.rect = {o.rect.min_x - 12, o.rect.min_y - 12, o.rect.max_x + 12, o.rect.max_y + 12};
      if (route_blocked(*r, board.boxes, inflated, c.sa, c.sb)) ++ours_route_blocked;
      // Looks at the first and last segments, so a found route must have at least two points. With
      // five points these are 0 to 1 and 3 to 4. A route wrong at both ends counts once.
      if (!route_leaves_start_side((*r)[0], (*r)[1], c.sa) ||
          !route_enters_end_side((*r)[r->size() - 2], r->back(), c.sb))
        ++ours_sides_wrong;
    }
  }
  // Same ends, sides, boxes and best-of-three timing as above, which keeps the two sides
  // comparable. The clearance and side checks are left to the router's loop; here only the shared
  // route measures are taken.
  for (const auto& c : board.connectors) {
    std::optional<Route> r;
    double best = 1e18;
    for (int k = 0; k < 3; ++k) {
      const auto t0 = Clock::now();
      r = grid_astar_route(c.start, c.sa, c.end, c.sb, board.boxes);
      best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    peer.micros.push_back(best);
    if (r) add_route(peer, *r, board.boxes);
  }
  print_side("router", ours, board.connectors.size(), percentile(in_area, 0.99));
  std::printf("router: %zu routes blocked by the router's own test, %zu not leaving/entering along their sides\n",
              ours_route_blocked, ours_sides_wrong);
  print_side("grid-astar", peer, board.connectors.size(), percentile(in_area, 0.99));
  // Above 1 the router is the faster: medians of 300 us for the grid and 100 us for the router
  // print 3.00x. Each figure divides two percentiles, which may come from different connectors.
  std::printf("ratio grid-astar/router: median %.2fx, p99 %.2fx\n",
              percentile(peer.micros, 0.5) / percentile(ours.micros, 0.5),
              percentile(peer.micros, 0.99) / percentile(ours.micros, 0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "route";
  if (mode == "route") {
    const char* file = nullptr;
    float pitch = 160.0f;
    // Stops one short of the end because both options take a value; an option given last without
    // one is ignored. A repeated option keeps its last value, and a pitch that does not start with
    // a number makes stof throw.
    for (int i = 2; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "--board") == 0) file = argv[i + 1];
      if (std::strcmp(argv[i], "--pitch") == 0) pitch = std::stof(argv[i + 1]);
    }
    return route_mode(file, pitch);
  }
  if (mode == "reroute") {
    const char* file = nullptr;
    bool twin = true;
    // Goes up to the last argument, since --no-twin takes no value and may stand there; --board
    // therefore checks for its value itself.
    for (int i = 2; i < argc; ++i) {
      if (i + 1 < argc && std::strcmp(argv[i], "--board") == 0) file = argv[i + 1];
      if (std::strcmp(argv[i], "--no-twin") == 0) twin = false;
    }
    return reroute_mode(file, twin);
  }
  // Reached only for an unknown mode, as no arguments at all means route. The message goes to
  // stderr, which keeps stdout to results.
  std::fprintf(stderr, "usage: connectors_bench route [--pitch P] [--board FILE] | reroute [--board FILE] [--no-twin]\n");
  return 2;
}
