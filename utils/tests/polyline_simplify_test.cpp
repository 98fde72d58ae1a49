// The stroke simplifier: the radial pass, Ramer-Douglas-Peucker, and the one
// place the two ink tools differ (a last point equal to the last kept one).
#include <gtest/gtest.h>

#include "tarvel/utils/polyline_simplify.hpp"

namespace {

using tarvel::utils::PathPoint;
using tarvel::utils::simplify_polyline;

TEST(PolylineSimplify, Cases) {
  struct Case {
    const char* name;
    std::vector<PathPoint> in;
    double tol;
    bool keep_repeated_last;
    std::vector<PathPoint> want;
  };
  const std::vector<Case> cases{
      {"collinear", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}, 0.8, false, {{0, 0}, {40, 0}}},
      {"corner kept", {{0, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 20}}, 0.8, false, {{0, 0}, {20, 0}, {20, 20}}},
      {"radial drops near points", {{0, 0}, {0.1, 0.1}, {5, 5}, {10, 0}}, 0.5, false, {{0, 0}, {5, 5}, {10, 0}}},
      {"two points as they are", {{0, 0}, {0, 0}}, 1, false, {{0, 0}, {0, 0}}},
      {"pen drops a repeated last", {{0, 0}, {5, 5}, {10, 0}, {10, 0}}, 1, false, {{0, 0}, {5, 5}, {10, 0}}},
      {"marker keeps it, the chord pass folds it", {{0, 0}, {5, 5}, {10, 0}, {10, 0}}, 1, true, {{0, 0}, {5, 5}, {10, 0}}},
      {"a repeated pair", {{0, 0}, {0, 0}, {0, 0}}, 1, true, {{0, 0}, {0, 0}}},
      {"a repeated pair, pen", {{0, 0}, {0, 0}, {0, 0}}, 1, false, {{0, 0}}},
      {"a near last point is kept", {{0, 0}, {5, 5}, {10, 0}, {10.5, 0}}, 1, false, {{0, 0}, {5, 5}, {10.5, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(simplify_polyline(c.in, c.tol, c.keep_repeated_last), c.want) << c.name;
  // A zigzag: every corner kept, the spans on a stack of their own.
  std::vector<PathPoint> zig;
  for (int i = 0; i < 2000; ++i) zig.emplace_back(i, (i % 2) * 10);
  EXPECT_EQ(simplify_polyline(zig, 0.5, false).size(), zig.size());
}

}  // namespace
