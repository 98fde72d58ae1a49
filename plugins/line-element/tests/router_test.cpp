// The orthogonal router: segment and side tests, candidate shapes and their
// clean-up, the sparse grid search and the router entry, with the figures
// they are specified by, and seeded random boards on which every route must
// be clear, axis-parallel and leave and enter along its bound sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>

#include "tarvel/plugins/line-element/route_checks.hpp"
#include "tarvel/plugins/line-element/route_grid.hpp"
#include "tarvel/plugins/line-element/route_shapes.hpp"
#include "tarvel/plugins/line-element/router.hpp"

namespace tarvel::plugin_line_element {
namespace {

// Without an outline the rectangle itself is the obstacle's shape.
RouteObstacle box(float x0, float y0, float x1, float y1) { return {std::nullopt, {x0, y0, x1, y1}}; }
// Adds the router's clearance of 12 on each side, so box(40, −100, 60, 100) becomes (28, −112, 72,
// 112). An outline is copied as it is and does not grow.
RouteObstacle grown(const RouteObstacle& o) {
  RouteObstacle g = o;
  g.rect = {o.rect.min_x - 12, o.rect.min_y - 12, o.rect.max_x + 12, o.rect.max_y + 12};
  return g;
}
// Keeps the order, so entry i of the grown list and entry i of the plain list are the same
// obstacle.
std::vector<RouteObstacle> grown(const std::vector<RouteObstacle>& list) {
  std::vector<RouteObstacle> out;
  for (const auto& o : list) out.push_back(grown(o));
  return out;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RouteChecks, BoundEndsPassTheirOwnElementsOnlyAlongTheirSides) {
  // The grown boxes reach to x 12 and back to x 88, so a straight route across the gap runs
  // through both of them. It passes only because it leaves the left box by side 1 and enters the
  // right one by side 3.
  const std::vector<RouteObstacle> kept{box(-100, -50, 0, 50), box(100, -50, 200, 50)};
  const auto inflated = grown(kept);
  const Route route{{0, 0}, {100, 0}};
  struct Case {
    BindingSide start, end;
    bool blocked;
  };
  // A wrong side at either end blocks the route, and so does a missing one: a free end gets no
  // exemption for the box it touches.
  for (const Case& c : {Case{1, 3, false}, Case{0, 3, true}, Case{1, 0, true}, Case{kNoSide, 3, true},
                       Case{1, kNoSide, true}}) {
    EXPECT_EQ(route_blocked(route, kept, inflated, c.start, c.end), c.blocked) << int(c.start) << "/" << int(c.end);
  }
  // A single point has no segment to test, so nothing blocks it.
  EXPECT_FALSE(route_blocked(Route{{0, 0}}, kept, inflated, 0, 0));
}

// A rectangle counts as hit only more than 0.5 inside its edge, so a route may run along a border:
// x 0.5 passes and x 0.6 hits, y 99.6 passes and y 99.4 hits.
TEST(RouteChecks, SegmentsAgainstRectanglesAndOutlines) {
  const RouteObstacle r = box(0, 0, 100, 100);
  struct Case {
    LinePoint a, b;
    bool hit;
  };
  for (const Case& c : {Case{{0.5f, -10}, {0.5f, 110}, false}, Case{{0.6f, -10}, {0.6f, 110}, true},
                       Case{{50, -10}, {50.9f, 110}, true},  // |dx| 0.9 is vertical at a.x
                       Case{{-10, 0}, {110, 0}, false}, Case{{-10, 99.6f}, {110, 99.6f}, false},
                       Case{{-10, 99.4f}, {110, 99.4f}, true}}) {
    EXPECT_EQ(segment_hits_obstacle(c.a, c.b, r), c.hit) << c.a.first << "," << c.a.second;
  }
  // An outline takes the place of the rectangle. Two points enclose nothing, so even a segment
  // that crosses the line between them does not hit.
  RouteObstacle two{std::vector<LinePoint>{{0, 0}, {100, 100}}, {0, 0, 100, 100}};
  EXPECT_FALSE(segment_hits_obstacle({-10, 50}, {110, 50}, two));
  // The outline alone counts: a triangle in the rect's lower corner.
  RouteObstacle tri{std::vector<LinePoint>{{0, 0}, {40, 0}, {0, 40}}, {0, 0, 100, 100}};
  EXPECT_FALSE(segment_hits_obstacle({-10, 80}, {110, 80}, tri));
  EXPECT_TRUE(segment_hits_obstacle({-10, 10}, {110, 10}, tri));
  // This segment crosses no edge of the triangle; it is found only because its ends are tested for
  // lying inside.
  EXPECT_TRUE(segment_hits_obstacle({5, 5}, {6, 5}, tri));  // both ends inside
  EXPECT_FALSE(segment_hits_obstacle({-10, -5}, {110, -5}, tri));
}

// Side 0 is the max_y side, 1 max_x, 2 min_y and 3 min_x. Entering a side means moving against its
// outward direction, leaving means moving along it.
TEST(RouteChecks, SideTests) {
  struct Case {
    LinePoint a, b;
    BindingSide side;
    bool enters;
  };
  // To enter side 0 the segment must come from a larger y. A sideways drift of 0.25 is tolerated
  // and 0.5 is not, and a segment only 0.5 long is too short to count. Diagonals and NaN fail.
  for (const Case& c : {Case{{10, 20}, {10, 10}, 0, true}, Case{{10, 20}, {10.25f, 10}, 0, true},
                       Case{{10, 20}, {10.5f, 10}, 0, false}, Case{{3, 1}, {3, 0.5f}, 0, false},
                       Case{{10, 10}, {10, 20}, 0, false}, Case{{10, 20}, {10, 10}, 1, false},
                       Case{{10, 20}, {10, 10}, 2, false}, Case{{10, 20}, {10, 10}, 3, false},
                       Case{{20, 5}, {10, 5.25f}, 1, true}, Case{{10, 5}, {20, 5}, 1, false},
                       Case{{10, 0}, {10, 10}, 2, true}, Case{{0, 5}, {10, 5}, 3, true},
                       Case{{0, 0}, {5, -5}, 0, false}, Case{{0, 0}, {5, -5}, 2, false},
                       Case{{kNaN, 0}, {10, 0}, 3, false}}) {
    EXPECT_EQ(route_enters_end_side(c.a, c.b, c.side), c.enters)
        << c.a.first << "," << c.a.second << " -> " << c.b.first << "," << c.b.second << " side " << int(c.side);
  }
  // A zero-length segment has no direction and must fail for each of the four sides.
  for (BindingSide s = 0; s < 4; ++s) {
    EXPECT_FALSE(route_enters_end_side({1, 1}, {1, 1}, s));
    EXPECT_FALSE(route_leaves_start_side({1, 1}, {1, 1}, s));
  }
  EXPECT_FALSE(route_leaves_start_side({0, 0}, {0.3f, 0}, 3));
  EXPECT_FALSE(route_leaves_start_side({0, 0}, {0.3f, 0}, 1));
  // The step is 0.6 along the side's direction and 0.4 across it, so it is long enough and still
  // close enough to the axis; the 0.3 steps above are too short.
  EXPECT_TRUE(route_leaves_start_side({0, 0}, {0.6f, 0.4f}, 1));
  EXPECT_TRUE(route_leaves_start_side({0, 0}, {0, 10}, 0));
  EXPECT_TRUE(route_leaves_start_side({0, 0}, {0, -10}, 2));
  // The loose test widens the rectangle by 0.5 on each side, with the border included.
  EXPECT_TRUE(rect_contains_point_loose({-0.5f, 10.5f}, {0, 0, 10, 10}));
  EXPECT_FALSE(rect_contains_point_loose({-0.6f, 5}, {0, 0, 10, 10}));
}

TEST(RouteChecks, Bends) {
  struct Case {
    Route route;
    std::size_t bends;
  };
  // A segment counts as horizontal or not horizontal, and a bend is a change between the two. A
  // repeated point makes a zero-length segment that is not horizontal, so it costs two bends
  // inside a horizontal run and none inside a vertical one. A diagonal is not horizontal either,
  // and turning straight back is no bend.
  const std::vector<Case> cases{
      {{}, 0},
      {{{0, 0}}, 0},
      {{{0, 0}, {10, 0}}, 0},
      {{{0, 0}, {10, 0}, {10, 10}}, 1},
      {{{0, 0}, {10, 0}, {10, 10}, {20, 10}}, 2},
      {{{0, 0}, {5, 0}, {10, 0}}, 0},
      {{{0, 0}, {10, 0}, {5, 0}}, 0},
      {{{0, 0}, {10, 0}, {10, 0}, {20, 0}}, 2},
      {{{0, 0}, {0, 10}, {0, 10}, {0, 20}}, 0},
      {{{0, 0}, {10, 0}, {20, 10}}, 1},
      {{{0, 0}, {0, 10}, {10, 20}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_route_bends(c.route), c.bends) << c.route.size();
}

TEST(RouteChecks, PointInPolygon) {
  EXPECT_FALSE(point_in_polygon({0, 0}, {}));
  const std::vector<LinePoint> one{{0, 0}};
  EXPECT_FALSE(point_in_polygon({-1, 0}, one));
  // The one edge is walked in both directions, and its crossing at y 1 comes out as 1/3 or as 1 −
  // 2/3, which round to neighbouring floats. The lower float lies between the two crossings and
  // counts as inside; the higher lies past both. Rearranging the crossing formula would change
  // this answer.
  const std::vector<LinePoint> two{{0, 0}, {1, 3}};
  EXPECT_TRUE(point_in_polygon({0.3333333f, 1}, two));
  EXPECT_FALSE(point_in_polygon({0.33333334f, 1}, two));
  struct Case {
    LinePoint p;
    bool inside;
  };
  // Edges are half open: points on the min_x and min_y edges are inside, points on the max edges
  // are outside, so two squares sharing an edge never both claim a point.
  const std::vector<Case> square_cases{{{5, 5}, true},  {{0, 5}, true},   {{10, 5}, false}, {{5, 0}, true},
                                       {{5, 10}, false}, {{0, 0}, true},  {{10, 0}, false}, {{10, 10}, false},
                                       {{0, 10}, false}, {{kNaN, 5}, false}, {{5, kNaN}, false}};
  // The same square with the opposite winding and with another first vertex; neither may change
  // the result.
  const std::vector<std::vector<LinePoint>> squares{{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                                    {{0, 10}, {10, 10}, {10, 0}, {0, 0}},
                                                    {{10, 10}, {0, 10}, {0, 0}, {10, 0}}};
  for (const auto& square : squares)
    for (const auto& c : square_cases) EXPECT_EQ(point_in_polygon(c.p, square), c.inside) << c.p.first << "," << c.p.second;
  const std::vector<LinePoint> diamond{{5, 5}, {10, 0}, {15, 5}, {10, 10}};
  // A ray from (0, 5) passes exactly through the corners (5, 5) and (15, 5). Each must count as
  // one crossing, giving two and therefore outside; from (10, 5) one crossing remains.
  EXPECT_FALSE(point_in_polygon({0, 5}, diamond));
  EXPECT_TRUE(point_in_polygon({10, 5}, diamond));
}

// The size check has to come first, because the loop reads `got` by the length of `want`. A failed
// ASSERT leaves this helper only, and the calling test goes on.
void expect_route(const Route& got, const Route& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-4) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-4) << i;
  }
}

// The flag on the L and Z candidates says whether they set off horizontally. The builders do no
// clean-up of their own, and the clean-up is a separate step.
TEST(RouteShapes, CandidatesStubsAndSimplify) {
  // Ends 0.5 apart in y need no corner; the answer is one slightly slanted segment.
  expect_route(route_l_candidate({0, 0}, {100, 0.5f}, true), {{0, 0}, {100, 0.5f}});
  expect_route(route_l_candidate({0, 0}, {100, 10}, true), {{0, 0}, {100, 0}, {100, 10}});
  expect_route(route_l_candidate({0, 0}, {100, 10}, false), {{0, 0}, {0, 10}, {100, 10}});
  expect_route(route_z_candidate({0, 0}, {100, 10}, true), {{0, 0}, {50, 0}, {50, 10}, {100, 10}});
  // A Z has four points even when they all coincide; removing the repeats is left to the clean-up.
  expect_route(route_z_candidate({0, 0}, {0, 0}, false), {{0, 0}, {0, 0}, {0, 0}, {0, 0}});

  Route r{{0, 0}, {100, 0}};
  // Each bound end gets a point 20 outward along its side: side 1 at the start gives (20, 0), side
  // 3 at the end gives (80, 0).
  add_route_end_stubs(r, 1, 3, 20);
  expect_route(r, {{0, 0}, {20, 0}, {80, 0}, {100, 0}});
  Route unchanged{{0, 0}, {100, 0}};
  // A stub length of 1 adds no point at all, which is what a cap of 0 relies on in the router.
  add_route_end_stubs(unchanged, 1, 3, 1);
  expect_route(unchanged, {{0, 0}, {100, 0}});
  Route free{{0, 0}, {100, 0}};
  add_route_end_stubs(free, kNoSide, kNoSide, 20);
  expect_route(free, {{0, 0}, {100, 0}});

  // The 0.2 jog disappears and both ends stay exact, so the single remaining segment is off level
  // by 0.2.
  expect_route(simplify_route(Route{{0, 0}, {50, 0}, {50, 0.2f}, {100, 0.2f}}), {{0, 0}, {100, 0.2f}});
  // When the last two points are closer than 0.5, the earlier one goes and the end keeps its
  // place.
  expect_route(simplify_route(Route{{0, 0}, {0, 50}, {50, 50}, {50, 50.3f}}), {{0, 0}, {0, 50}, {50, 50.3f}});
}

TEST(RouteShapes, Cost) {
  // Length 110, two bends at 20 each, and the middle segment of 10, which is shorter than 18 and
  // pays 24 × (1 − 10/18) = 10.67: 160.67 in total.
  EXPECT_NEAR(route_cost(Route{{0, 0}, {0, 50}, {10, 50}, {10, 100}}), 160.6667f, 1e-3);
  // No short-segment part with two or three points.
  EXPECT_NEAR(route_cost(Route{{0, 0}, {5, 0}, {5, 5}}), 30.0f, 1e-4);
  // With four points only the middle segment pays.
  EXPECT_NEAR(route_cost(Route{{0, 0}, {0, 5}, {100, 5}, {100, 10}}), 110.0f + 40.0f, 1e-4);
}

TEST(RouteShapes, Shortcut) {
  const Route staircase{{0, 0}, {0, 50}, {50, 50}, {50, 100}, {100, 100}};
  // Replacing the first corner (0, 50) by (50, 0) puts the next two points on one vertical line,
  // so the staircase drops from three bends to two.
  expect_route(shortcut_route(staircase, {}, {}, kNoSide, kNoSide), {{0, 0}, {50, 0}, {50, 100}, {100, 100}});
  const Route three{{0, 0}, {0, 50}, {0, 50.2f}, {50, 50}};
  expect_route(shortcut_route(three, {}, {}, kNoSide, kNoSide), {{0, 0}, {0, 50.2f}, {50, 50}});
  // A bound start keeps its first segment; an obstacle refuses the L through it.
  const std::vector<RouteObstacle> kept{box(20, -30, 40, -5)};
  const auto inflated = grown(kept);
  // Grown by 12, the box covers x 8 to 52 and reaches y 7, so the way along y 0 to (50, 0) is
  // refused and the corner at (0, 100) is taken.
  expect_route(shortcut_route(staircase, kept, inflated, kNoSide, kNoSide), {{0, 0}, {0, 100}, {100, 100}});
  // Starting on side 0 the route must set off towards larger y. The corner at (50, 0) would leave
  // sideways, so the staircase comes back unchanged.
  expect_route(shortcut_route(staircase, {}, {}, 0, kNoSide), {{0, 0}, {0, 50}, {50, 50}, {50, 100}, {100, 100}});
}

TEST(RouteGrid, GapLinesAndMerging) {
  struct Case {
    float gap;  // between the inflated rectangles
    bool line;
  };
  // Each rectangle is widened by another 12 before the gap is measured, so the usable gap is `gap`
  // − 24. It must be more than 1 and at most 400: 26 leaves 2 and gets a line, 25 leaves 1 and
  // does not; 424 leaves 400 and 424.5 is just too wide.
  for (const Case& c : {Case{26, true}, Case{25, false}, Case{424, true}, Case{424.5f, false}}) {
    const std::vector<RouteObstacle> inflated{box(0, 0, 100, 100), box(100 + c.gap, 50, 200 + c.gap, 150)};
    // Start and end lie far off at −1000, so their own lines cannot be mistaken for the gap line.
    const RouteGrid grid = build_route_grid({-1000, -1000}, {-1000, -1000}, inflated);
    const float mid = 100 + c.gap * 0.5f;
    const bool has = std::any_of(grid.xs.begin(), grid.xs.end(), [&](float x) { return std::fabs(x - mid) < 1e-3f; });
    EXPECT_EQ(has, c.line) << c.gap;
  }
  // Without overlap in y (grown by another 12) there is no gap line.
  const std::vector<RouteObstacle> apart{box(0, 0, 100, 100), box(126, 125, 226, 200)};
  const RouteGrid grid = build_route_grid({-1000, -1000}, {-1000, -1000}, apart);
  EXPECT_EQ(std::count_if(grid.xs.begin(), grid.xs.end(), [](float x) { return std::fabs(x - 113) < 1e-3f; }), 0);
  // A value 0.3 above another is dropped, the lower stays.
  const RouteGrid merged = build_route_grid({0, 0}, {0.3f, 0.3f}, {});
  EXPECT_EQ(merged.xs, (std::vector<float>{0}));
  // The lookup takes the first line within 0.5, not the nearest: 4.5 wins over 5.2 for the value
  // 5. When no line is that close the answer is index 0, with no sign of the miss, so callers must
  // look up values that went into the grid.
  EXPECT_EQ(grid_coordinate_index(5, std::vector<float>{0, 4.5f, 5.2f}), 1u);
  EXPECT_EQ(grid_coordinate_index(50, std::vector<float>{0, 4.5f}), 0u);
}

TEST(RouteGrid, HeapOrder) {
  RouteHeap heap;
  // The fields are cell, cost so far, estimated total and direction. The smallest total comes
  // first and ties go to the smaller cost so far: cell 3 with cost 0 before cell 7 with cost 2. A
  // total of −0 comes out ahead of +0.
  const std::vector<RouteHeapEntry> pushed{{1, 5, 10, 0}, {2, 3, 10, 0}, {3, 0, 4, 0}, {4, 1, -0.0f, 0},
                                           {5, 1, 0.0f, 0}, {6, 9, 12, 0}, {7, 2, 4, 0}};
  for (const auto& e : pushed) heap.push(e);
  std::vector<std::uint64_t> order;
  while (!heap.empty()) order.push_back(heap.pop().cell);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 5, 3, 7, 2, 1, 6}));
}

TEST(RouteGrid, Search) {
  // S and E in one cell.
  const auto same = route_grid_search({0, 0}, {0.4f, 0.2f}, std::vector<RouteObstacle>{box(500, 500, 600, 600)}, kNoSide, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 1u);
  // Around a wall: axis-parallel steps, no crossing of the inflated wall.
  const std::vector<RouteObstacle> wall{grown(box(40, -100, 60, 100))};
  const auto around = route_grid_search({0, 0}, {100, 0}, wall, kNoSide, 0);
  ASSERT_TRUE(around);
  for (std::size_t i = 0; i + 1 < around->size(); ++i) {
    const auto a = (*around)[i], b = (*around)[i + 1];
    // Exact comparison is fine here: both points read their coordinates from the same grid lists,
    // so a shared line gives the identical float.
    EXPECT_TRUE(a.first == b.first || a.second == b.second);
    EXPECT_FALSE(segment_hits_obstacle(a, b, wall[0]));
  }
  // A bound start never first moves against its side: from side 3 (left) the
  // way to a goal on the right starts with a turn, a free start goes straight.
  const std::vector<RouteObstacle> far{box(500, 500, 600, 600)};
  const auto left = route_grid_search({0, 0}, {100, 0}, far, 3, 0);
  ASSERT_TRUE(left);
  ASSERT_GE(left->size(), 3u);
  EXPECT_EQ((*left)[1].first, 0.0f);
  const auto free_start = route_grid_search({0, 0}, {100, 0}, far, kNoSide, 0);
  ASSERT_TRUE(free_start);
  // The path has one point per grid step and is not simplified. x 50 is the line halfway between
  // start and goal.
  EXPECT_EQ((*free_start)[1], (LinePoint{50, 0}));
  // Enclosed goal: none.
  const std::vector<RouteObstacle> ring{grown(box(80, -60, 90, 60)), grown(box(110, -60, 120, 60)),
                                        grown(box(80, -60, 120, -50)), grown(box(80, 50, 120, 60))};
  EXPECT_FALSE(route_grid_search({0, 0}, {100, 0}, ring, kNoSide, 0));
  // S more than 0.5 inside an inflated rectangle: every move out hits it.
  EXPECT_FALSE(route_grid_search({5, 5}, {300, 5}, std::vector<RouteObstacle>{grown(box(0, 0, 10, 10))}, kNoSide, 0));
}

// The grid search as its rules read, with nothing marked or kept ahead: every
// move tested against every inflated obstacle. The search must give its paths.
std::optional<Route> plain_grid_search(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated,
                                       BindingSide start_side, float weight) {
  // The grid comes from the same builder as in the search under test, so a difference in paths
  // points to the search; the grid lines have their own comparison further down.
  const RouteGrid grid = build_route_grid(s, e, inflated);
  const std::size_t w = grid.xs.size(), h = grid.ys.size();
  const std::size_t start = grid_coordinate_index(s.second, grid.ys) * w + grid_coordinate_index(s.first, grid.xs);
  const std::size_t goal = grid_coordinate_index(e.second, grid.ys) * w + grid_coordinate_index(e.first, grid.xs);
  // Cells are numbered row by row, so the remainder by the width gives the column and the quotient
  // gives the row.
  const auto point = [&](std::size_t cell) { return LinePoint{grid.xs[cell % w], grid.ys[cell / w]}; };
  const auto heuristic = [&](std::size_t cell) {
    return std::fabs(grid.xs[cell % w] - e.first) + std::fabs(grid.ys[cell / w] - e.second);
  };
  RouteDirection first = 0;
  // Directions are 1 for +x, 2 for −x, 3 for +y and 4 for −y, with 0 for none. The start side
  // becomes its outward direction, as if the route had arrived that way: reversing is then refused
  // and a first turn costs a bend.
  if (start_side <= 3) first = start_side == 0 ? 3 : start_side == 1 ? 1 : start_side == 2 ? 4 : 2;
  const LinePoint line{e.first - s.first, e.second - s.second};
  // At least 1, so that coinciding ends do not cause a division by zero in the deviation cost.
  const float len = std::max(std::hypot(line.first, line.second), 1.0f);
  weight = std::max(weight, 0.0f);
  // There are five states per cell, one for each arrival direction, because the cost of the next
  // move depends on whether it turns. One best cost per cell could discard an arrival that is
  // dearer now but needs no bend later.
  std::vector<float> g(w * h * 5, std::numeric_limits<float>::infinity());
  std::vector<std::size_t> from(w * h * 5, SIZE_MAX);
  const auto horizontal = [](RouteDirection d) { return d == 1 || d == 2; };
  RouteHeap open;
  g[start * 5 + first] = 0;
  open.push({start, 0, heuristic(start), first});
  while (!open.empty()) {
    const RouteHeapEntry at = open.pop();
    const std::size_t state = at.cell * 5 + at.direction;
    // Entries are never removed when a cheaper way to a state is found; the outdated ones are
    // recognised and skipped here.
    if (at.g > g[state]) continue;
    if (at.cell == goal) break;
    const std::size_t ix = at.cell % w, iy = at.cell / w;
    const LinePoint p = point(at.cell);
    for (RouteDirection move = 1; move <= 4; ++move) {
      // Going straight back is never allowed, whatever it would cost.
      if ((at.direction == 1 && move == 2) || (at.direction == 2 && move == 1) || (at.direction == 3 && move == 4) ||
          (at.direction == 4 && move == 3))
        continue;
      if ((move == 1 && ix + 1 >= w) || (move == 2 && ix == 0) || (move == 3 && iy + 1 >= h) || (move == 4 && iy == 0))
        continue;
      const std::size_t next = move == 1 ? at.cell + 1 : move == 2 ? at.cell - 1 : move == 3 ? at.cell + w : at.cell - w;
      const LinePoint q = point(next);
      if (std::any_of(inflated.begin(), inflated.end(), [&](const RouteObstacle& o) { return segment_hits_obstacle(p, q, o); }))
        continue;
      const float bend = at.direction != 0 && horizontal(at.direction) != horizontal(move) ? 20.0f : 0.0f;
      const float seg = std::hypot(q.first - p.first, q.second - p.second);
      // A step shorter than 18 pays up to 24 more, so a step of 9 pays 12. Steps out of the start
      // cell or into the goal are exempt, since their length is set by where the ends lie.
      const float short_cost = seg < 18 && at.cell != start && next != goal ? 24 * std::max(0.0f, 1 - seg / 18) : 0.0f;
      // The cross product divided by the length is the distance of `q` from the straight line
      // between the ends. It is weighted by the step's share of that line, at most 1: ending 30
      // off after a step of 50 on a line of 100 costs 30 × 0.5 = 15 at weight 1.
      const float dev = std::fabs((q.first - s.first) * line.second - (q.second - s.second) * line.first) / len * weight *
                        std::min(seg / len, 1.0f);
      // Float addition depends on the order of the terms. Regrouping this sum can shift a tie by a
      // rounding step and pick another, equally cheap path, and the tests compare paths exactly.
      const float new_g = seg + at.g + bend + short_cost + dev;
      // Strictly greater: of two equal costs the first one found stays, which also decides between
      // equal paths.
      if (g[next * 5 + move] > new_g) {
        g[next * 5 + move] = new_g;
        from[next * 5 + move] = state;
        open.push({next, new_g, new_g + heuristic(next), move});
      }
    }
  }
  // Compares the goal's states for all arrival directions; a tie goes to the lowest direction. If
  // each of them is still infinite the goal was never reached.
  std::size_t best = goal * 5;
  for (std::size_t d = 1; d < 5; ++d)
    if (g[goal * 5 + d] < g[best]) best = goal * 5 + d;
  if (std::isinf(g[best])) return std::nullopt;
  Route path;
  // Follows the predecessors from the goal. The start state has none, which ends the walk, so the
  // points come out backwards and are reversed.
  for (std::size_t at = best; at != SIZE_MAX; at = from[at]) path.push_back(point(at / 5));
  std::reverse(path.begin(), path.end());
  return path;
}

TEST(RouteGrid, SearchGivesThePlainSearchesPaths) {
  // Seeded boards of rectangles, outlines, rectangles closer than 1 (steps under 1
  // across x) and, on some boards, one rectangle without finite bounds.
  std::mt19937 rng(54u);
  std::uniform_real_distribution<float> at(-40, 640), size(4, 120), unit(0, 1);
  std::uniform_int_distribution<int> side(0, 4), count(1, 14);
  int found = 0;
  for (int n = 0; n < 600; ++n) {
    std::vector<RouteObstacle> inflated;
    const int obstacles = count(rng);
    for (int k = 0; k < obstacles; ++k) {
      const float x = at(rng), y = at(rng), w = size(rng), h = size(rng);
      RouteObstacle o = grown(box(x, y, x + w, y + h));
      // The outline is drawn at the box's original size while the rectangle around it is already
      // grown.
      if (unit(rng) < 0.15f) o.outline = std::vector<LinePoint>{{x, y}, {x + w, y + h * 0.5f}, {x, y + h}};
      inflated.push_back(o);
      // A twin edge 0.5 to 1 away puts two grid lines less than 1 apart.
      if (unit(rng) < 0.2f) {
        const float d = 0.5f + 0.5f * unit(rng);
        inflated.push_back(grown(box(x + w + 24 + d, y, x + w + 60, y + h)));
      }
    }
    // Twelve of the 600 boards get a rectangle whose min_x is infinite and lies beyond its max_x;
    // both searches must treat it alike.
    if (n % 50 == 7) inflated.push_back({std::nullopt, {std::numeric_limits<float>::infinity(), 0, 10, 10}});
    const LinePoint s{at(rng), at(rng)}, e{at(rng), at(rng)};
    const int start_side = side(rng);
    const BindingSide start = start_side == 4 ? kNoSide : static_cast<BindingSide>(start_side);
    for (const float weight : {0.0f, 1.0f}) {
      const auto ours = route_grid_search(s, e, inflated, start, weight);
      const auto plain = plain_grid_search(s, e, inflated, start, weight);
      // Finding no path counts as an answer too, and both searches must agree on it before the
      // paths are compared.
      ASSERT_EQ(ours.has_value(), plain.has_value()) << "board " << n << " weight " << weight;
      if (!ours) continue;
      ++found;
      EXPECT_EQ(*ours, *plain) << "board " << n << " weight " << weight;
    }
  }
  // At most 1200 searches can succeed. More than half must, or agreement on "no path" would carry
  // the test.
  EXPECT_GT(found, 600);
}

// The router answers only when an obstacle lies near the ends. Without obstacles, or with one
// about 900 away, there is no route and the caller has to handle that. With a box 150 below the
// line it answers, although the line was clear anyway.
TEST(Router, Entry) {
  const std::vector<RouteObstacle> far{box(1000, 1000, 1100, 1100)};
  EXPECT_FALSE(route_orthogonal(0, 0, 100, 50, kNoSide, kNoSide, {}));
  EXPECT_FALSE(route_orthogonal(0, 0, 100, 50, kNoSide, kNoSide, far));
  const std::vector<RouteObstacle> elsewhere{box(0, 150, 50, 200)};
  const auto straight = route_orthogonal(0, 0, 100, 0, kNoSide, kNoSide, elsewhere);
  ASSERT_TRUE(straight);
  expect_route(*straight, {{0, 0}, {100, 0}});
  EXPECT_FLOAT_EQ(route_cost(*straight), 100.0f);
  const std::vector<RouteObstacle> ends{box(-100, -50, 0, 50), box(100, -50, 200, 50)};
  // Both boxes, once grown, cover parts of this line; the bound sides let the straight route
  // through.
  const auto facing = route_orthogonal(0, 0, 100, 0, 1, 3, ends);
  ASSERT_TRUE(facing);
  expect_route(*facing, {{0, 0}, {100, 0}});
}

TEST(Router, StubLengths) {
  struct Case {
    float m, stub;
  };
  // Below 160 these figures are a quarter of the distance with a floor of 8: 159.9 gives 39.975,
  // while 20 would give 5 and is raised to 8. From 160 on the stub is 48, so the length jumps
  // there instead of growing smoothly.
  for (const Case& c : {Case{159.9f, 39.975f}, Case{160, 48}, Case{20, 8}, Case{1000, 48}, Case{0, 8}})
    EXPECT_NEAR(route_stub_length(c.m), c.stub, 1e-4) << c.m;
  // A cap of 0 or below works as 1, so no stub point appears; the route still leaves along its side.
  const std::vector<RouteObstacle> ends{box(-100, -50, 0, 50), box(300, 100, 400, 200)};
  for (const float cap : {0.0f, -5.0f}) {
    const auto r = connector_router(0, 0, 350, 100, 1, 2, ends, cap, 0);
    ASSERT_TRUE(r) << cap;
    // Called with the real sides, since the route touches both bound boxes and would count as
    // blocked without them.
    EXPECT_FALSE(route_blocked(*r, ends, grown(ends), 1, 2));
    EXPECT_TRUE(route_leaves_start_side((*r)[0], (*r)[1], 1));
  }
}

TEST(Router, StraightnessAlwaysSearchesTheGrid) {
  // The straight L is clear, but with straightness the grid path answers.
  const std::vector<RouteObstacle> aside{box(-150, -150, -120, -120)};
  const auto plain = connector_router(0, 0, 200, 100, kNoSide, kNoSide, aside, 24, 0);
  const auto straight = connector_router(0, 0, 200, 100, kNoSide, kNoSide, aside, 24, 1);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(straight);
  // Without straightness the L with its single corner is taken.
  EXPECT_EQ(plain->size(), 3u);
  for (std::size_t i = 0; i + 1 < straight->size(); ++i) {
    const auto a = (*straight)[i], b = (*straight)[i + 1];
    // Orthogonal here means that one of the two differences is below 1, since clean-up may leave a
    // segment slightly off its axis.
    EXPECT_LT(std::min(std::fabs(a.first - b.first), std::fabs(a.second - b.second)), 1.0f);
  }
  EXPECT_EQ(straight->front(), (LinePoint{0, 0}));
  EXPECT_EQ(straight->back(), (LinePoint{200, 100}));
}

TEST(Router, OnePointRouteAnswersNone) {
  // Two free ends in one grid cell inside an inflated rectangle: the grid's
  // single point is no route.
  const std::vector<RouteObstacle> around{box(-5, -5, 5, 5)};
  // The grown box covers −17 to 17 and holds both ends, so the direct line is blocked and the grid
  // is asked, where both ends merge into one cell.
  EXPECT_FALSE(route_orthogonal(0, 0, 0.3f, 0.2f, kNoSide, kNoSide, around));
  EXPECT_FALSE(connector_router(0, 0, 0.3f, 0.2f, kNoSide, kNoSide, around, 24, 1));
  // Nearly coinciding free ends with a clear straight route keep both points.
  const std::vector<RouteObstacle> aside{box(50, 50, 60, 60)};
  const auto tiny = route_orthogonal(0, 0, 0.2f, 0, kNoSide, kNoSide, aside);
  ASSERT_TRUE(tiny);
  expect_route(*tiny, {{0, 0}, {0.2f, 0}});
}

TEST(Router, StubbedCandidatesNeverAnswerObliquely) {
  // Both ends on right sides, the end far below: the end stub of the first L
  // candidate would join its corner obliquely. The answer is orthogonal.
  const std::vector<RouteObstacle> ends{box(-100, -50, 0, 50), box(-50, 250, 50, 350)};
  const auto r = route_orthogonal(0, 0, 50, 300, 1, 1, ends);
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i + 1 < r->size(); ++i) {
    const auto p = (*r)[i], q = (*r)[i + 1];
    EXPECT_LT(std::min(std::fabs(p.first - q.first), std::fabs(p.second - q.second)), 1.0f) << i;
  }
  EXPECT_TRUE(route_leaves_start_side((*r)[0], (*r)[1], 1));
  EXPECT_TRUE(route_enters_end_side((*r)[r->size() - 2], r->back(), 1));
}

// Random boards: boxes on a jittered lattice (no overlaps), two of them bound
// targets whose ends sit on side midpoints, the rest obstacles.
struct Board {
  // The boxes that the ends are bound to stay in this list, so a route must respect its own
  // targets as well.
  std::vector<RouteObstacle> obstacles;
  LinePoint start, end;
  BindingSide start_side, end_side;
};

// Fixes what the side numbers mean for the boards: 0 is max_y, 1 is max_x, 2 is min_y, and the
// default covers 3, min_x.
LinePoint side_mid(const core::Rect& r, BindingSide side) {
  const float cx = (r.min_x + r.max_x) * 0.5f, cy = (r.min_y + r.max_y) * 0.5f;
  switch (side) {
    case 0: return {cx, r.max_y};
    case 1: return {r.max_x, cy};
    case 2: return {cx, r.min_y};
    default: return {r.min_x, cy};
  }
}

Board random_board(std::mt19937& rng, bool bound) {
  std::uniform_real_distribution<float> size(30, 110), jitter(0, 1);
  std::uniform_int_distribution<int> side(0, 3);
  Board b;
  const int cells = 6;
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      if (jitter(rng) < 0.35f) continue;
      const float w = size(rng), h = size(rng);
      // Cells are 160 apart and a box ends within the first 150 of its cell, so neighbours are at
      // least 10 apart. Grown by 12 each they can still overlap, which closes some passages.
      const float x = i * 160.0f + jitter(rng) * (150.0f - w), y = j * 160.0f + jitter(rng) * (150.0f - h);
      b.obstacles.push_back(box(x, y, x + w, y + h));
    }
  }
  // Two different boxes are picked below, and the redraw loop would never end with a single one.
  if (b.obstacles.size() < 2) b.obstacles = {box(0, 0, 50, 50), box(500, 300, 560, 360)};
  std::uniform_int_distribution<std::size_t> pick(0, b.obstacles.size() - 1);
  const std::size_t a = pick(rng);
  std::size_t z = pick(rng);
  while (z == a) z = pick(rng);
  if (bound) {
    b.start_side = static_cast<BindingSide>(side(rng));
    b.end_side = static_cast<BindingSide>(side(rng));
    b.start = side_mid(b.obstacles[a].rect, b.start_side);
    b.end = side_mid(b.obstacles[z].rect, b.end_side);
  } else {
    b.start_side = b.end_side = kNoSide;
    // Free ends may fall anywhere on the board or up to 50 outside it, also inside a box, so some
    // of these boards have no route.
    std::uniform_real_distribution<float> any(-50, cells * 160.0f + 50);
    b.start = {any(rng), any(rng)};
    b.end = {any(rng), any(rng)};
  }
  return b;
}

// The kept and inflated lists as the router builds them.
std::pair<std::vector<RouteObstacle>, std::vector<RouteObstacle>> router_lists(const Board& b) {
  // Only obstacles touching the rectangle around both ends, widened by 200, are considered. This
  // must match the router's own choice: a larger area here would report routes as blocked by boxes
  // the router never looked at.
  const core::Rect area{std::min(b.start.first, b.end.first) - 200, std::min(b.start.second, b.end.second) - 200,
                        std::max(b.start.first, b.end.first) + 200, std::max(b.start.second, b.end.second) + 200};
  std::vector<RouteObstacle> kept;
  for (const auto& o : b.obstacles)
    if (o.rect.max_x >= area.min_x && area.max_x >= o.rect.min_x && o.rect.max_y >= area.min_y &&
        area.max_y >= o.rect.min_y)
      kept.push_back(o);
  return {kept, grown(kept)};
}

std::string describe(const Route& r, const Board& b) {
  std::string out = "sides " + std::to_string(b.start_side) + "/" + std::to_string(b.end_side) + ":";
  for (const auto& p : r) out += " (" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
  return out;
}

TEST(RouterProperties, RandomBoardsGiveClearOrthogonalRoutesAlongTheirSides) {
  for (const bool bound : {true, false}) {
    // Each kind of board has its own fixed seed, so a reported board number leads back to the same
    // board.
    std::mt19937 rng(bound ? 20261216u : 7u);
    int found = 0;
    const int boards = 1000;
    for (int n = 0; n < boards; ++n) {
      const Board b = random_board(rng, bound);
      for (const float weight : {0.0f, 1.0f}) {
        const float cap = weight > 0 ? 24.0f : 48.0f;
        const auto r = connector_router(b.start.first, b.start.second, b.end.first, b.end.second, b.start_side,
                                        b.end_side, b.obstacles, cap, weight);
        // No route is an accepted answer for a single board; the count after the loop keeps it
        // from becoming the usual one.
        if (!r) continue;
        ++found;
        ASSERT_GE(r->size(), 2u) << n;
        const auto [kept, inflated] = router_lists(b);
        EXPECT_FALSE(route_blocked(*r, kept, inflated, b.start_side, b.end_side)) << "board " << n;
        for (std::size_t i = 0; i + 1 < r->size(); ++i) {
          const auto p = (*r)[i], q = (*r)[i + 1];
          EXPECT_LT(std::min(std::fabs(p.first - q.first), std::fabs(p.second - q.second)), 1.0f)
              << "board " << n << " weight " << weight << " " << describe(*r, b);
        }
        // The start is compared exactly. The end is checked only for bound boards and with a
        // margin, because clean-up can move it.
        EXPECT_EQ(r->front(), b.start);
        if (bound) {
          EXPECT_TRUE(route_leaves_start_side((*r)[0], (*r)[1], b.start_side)) << "board " << n;
          EXPECT_TRUE(route_enters_end_side((*r)[r->size() - 2], r->back(), b.end_side)) << "board " << n;
          // Clean-up may drop an end lying within 0.5 of the point before it.
          EXPECT_LT(std::hypot(r->back().first - b.end.first, r->back().second - b.end.second), 0.5f);
        }
      }
    }
    // Up to 2000 routes are possible, two per board. More than 500 must be found, or the checks
    // above would have run on too few.
    EXPECT_GT(found, boards / 2) << bound;
  }
}

// The grid's lines as its rules read: comparison sorts in total order, a stable one for the gap pairs.
RouteGrid plain_route_grid(LinePoint s, LinePoint e, std::span<const RouteObstacle> inflated) {
  // Turns the float's bits into an integer that sorts in total order by flipping the lower 31 bits
  // of negative values. −0 becomes −1 and sorts before +0, which is 0. NaN gets a fixed place as
  // well; with a plain `<` it would break the ordering that the sorts require.
  const auto key = [](float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  const auto before = [&](float a, float b) { return key(a) < key(b); };
  // Each axis starts with the lines through the start, the middle and the end.
  RouteGrid grid{{s.first, (s.first + e.first) * 0.5f, e.first}, {s.second, (s.second + e.second) * 0.5f, e.second}};
  for (const RouteObstacle& o : inflated) {
    // The lines run 12 outside the grown rectangle, that is 24 from the obstacle itself, while
    // outline points give lines exactly at their own coordinates.
    grid.xs.insert(grid.xs.end(), {o.rect.min_x - 12, o.rect.max_x + 12});
    grid.ys.insert(grid.ys.end(), {o.rect.min_y - 12, o.rect.max_y + 12});
    for (const LinePoint& p : o.outline.value_or(std::vector<LinePoint>{})) {
      grid.xs.push_back(p.first);
      grid.ys.push_back(p.second);
    }
  }
  // Both axes use the same code; the four helpers swap the roles of x and y.
  for (const bool across_x : {true, false}) {
    const auto lo = [&](const core::Rect& r) { return across_x ? r.min_x : r.min_y; };
    const auto hi = [&](const core::Rect& r) { return across_x ? r.max_x : r.max_y; };
    const auto cross_lo = [&](const core::Rect& r) { return across_x ? r.min_y : r.min_x; };
    const auto cross_hi = [&](const core::Rect& r) { return across_x ? r.max_y : r.max_x; };
    std::vector<core::Rect> order;
    for (const RouteObstacle& o : inflated) order.push_back(o.rect);
    // Only neighbours in this order are checked for a gap, so among rectangles with equal lower
    // edges the order decides which pairs meet. Stability keeps them in the order of the list.
    std::stable_sort(order.begin(), order.end(), [&](const core::Rect& a, const core::Rect& b) { return before(lo(a), lo(b)); });
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
      const float left = hi(order[k]) + 12, right = lo(order[k + 1]) - 12, gap = right - left;
      // The second half of the condition requires the widened rectangles to overlap on the other
      // axis; otherwise no corridor lies between them. A NaN bound makes a comparison false and
      // gives no line.
      if (gap > 1 && gap <= 400 && cross_hi(order[k]) + 12 >= cross_lo(order[k + 1]) - 12 &&
          cross_hi(order[k + 1]) + 12 >= cross_lo(order[k]) - 12)
        (across_x ? grid.xs : grid.ys).push_back((left + right) * 0.5f);
    }
  }
  for (std::vector<float>* list : {&grid.xs, &grid.ys}) {
    std::sort(list->begin(), list->end(), before);
    std::vector<float> kept;
    // Each value is compared with the last one kept, not with the one before it: 0, 0.3 and 0.6
    // give 0 and 0.6. The negated test also keeps a NaN, for which a direct "at least 0.5" would
    // be false.
    for (const float v : *list)
      if (kept.empty() || !(std::fabs(v - kept.back()) < 0.5f)) kept.push_back(v);
    *list = kept;
  }
  return grid;
}

TEST(RouteGridLines, GridGivesThePlainGridsLines) {
  // Seeded boards with shared edges (ties in the gap pairs' order), signed
  // zeros, outlines, and now and then an infinite or NaN bound.
  std::mt19937 rng(541u);
  std::uniform_real_distribution<float> at(-300, 300), size(0, 200), unit(0, 1);
  std::uniform_int_distribution<int> count(0, 30);
  // Bit patterns are compared because NaN is unequal to itself and −0 equals +0; comparing floats
  // would fail on the first and miss a difference in the second.
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out;
    for (const float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
    return out;
  };
  for (int n = 0; n < 400; ++n) {
    std::vector<RouteObstacle> inflated;
    const int obstacles = count(rng);
    for (int k = 0; k < obstacles; ++k) {
      // Reusing the previous box's min_x gives equal lower edges, the ties for which the pair
      // order has to be stable.
      float x = unit(rng) < 0.3f && !inflated.empty() ? inflated.back().rect.min_x : at(rng);
      const float y = unit(rng) < 0.1f ? -0.0f : at(rng);
      if (unit(rng) < 0.05f) x = -12.0f;  // its line lands on -0
      RouteObstacle o = box(x, y, x + size(rng), y + size(rng));
      if (unit(rng) < 0.1f) o.outline = std::vector<LinePoint>{{x, y}, {x + 5, -0.0f}, {0.0f, y + 7}};
      if (unit(rng) < 0.03f) o.rect.max_x = std::numeric_limits<float>::infinity();
      if (unit(rng) < 0.03f) o.rect.min_y = kNaN;
      inflated.push_back(o);
    }
    // On about a tenth of the boards both ends share their x, so the start, middle and end lines
    // across x fall together and must merge.
    const LinePoint s{at(rng), at(rng)}, e{unit(rng) < 0.1f ? s.first : at(rng), at(rng)};
    const RouteGrid ours = build_route_grid(s, e, inflated), plain = plain_route_grid(s, e, inflated);
    EXPECT_EQ(bits(ours.xs), bits(plain.xs)) << "board " << n;
    EXPECT_EQ(bits(ours.ys), bits(plain.ys)) << "board " << n;
  }
}

}  // namespace
}  // namespace tarvel::plugin_line_element
