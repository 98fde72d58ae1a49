// Shape outline polygons and the outline queries connector ends attach with.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarvel/plugins/line-element/contour.hpp"

namespace tarvel::plugin_line_element {
namespace {

using plugin_shape_element::GeometryKind;

// Checks the outlines built for shapes around a local origin, and the queries that place connector
// ends on them. Queries go from a local point to a side with a fraction t, back from side and t to
// an outline point, and through a transform to world space. An absent contour means the kind has
// none, while an empty one means the size is too small to build it. The top side lies at positive
// y.
Geometry sized(GeometryKind k, float w, float h) { return Geometry::sized(k, w, h); }

// Compares by index, so the right points in another order fail. The size assertion leaves this
// helper before got could be read past its end; the calling test carries on.
void expect_points(const Contour& got, const Contour& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-4) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-4) << i;
  }
}

TEST(ShapeContour, PointListsByKind) {
  for (auto k : {GeometryKind::Circle, GeometryKind::Rect, GeometryKind::RoundedRect, GeometryKind::Ellipse,
                 GeometryKind::Document}) {
    EXPECT_FALSE(shape_contour(sized(k, 100, 60))) << static_cast<int>(k);
  }
  expect_points(*shape_contour(sized(GeometryKind::Triangle, 100, 60)), {{0, -30}, {50, 30}, {-50, 30}});
  expect_points(*shape_contour(sized(GeometryKind::Diamond, 100, 60)), {{0, 30}, {50, 0}, {0, -30}, {-50, 0}});
  // With half extents 50 and 30, the shaft edge at 12 is 0.4 × 30 and the head starts 28.5 before
  // the tip, at 21.5.
  const Contour arrow{{-50, -12}, {21.5f, -12}, {21.5f, -30}, {50, 0}, {21.5f, 30}, {21.5f, 12}, {-50, 12}};
  expect_points(*shape_contour(sized(GeometryKind::ArrowRight, 100, 60)), arrow);
  Contour left = arrow;
  // Negating x keeps the point order, so the left arrow runs round in the opposite sense to the
  // right one.
  for (auto& p : left) p.first = -p.first;
  expect_points(*shape_contour(sized(GeometryKind::ArrowLeft, 100, 60)), left);
  expect_points({shape_contour(sized(GeometryKind::Hexagon, 100, 100))->front()}, {{50, 0}});
  expect_points({shape_contour(sized(GeometryKind::Pentagon, 100, 100))->front()}, {{0, -50}});
  const auto cross = *shape_contour(sized(GeometryKind::Plus, 100, 100));
  ASSERT_EQ(cross.size(), 12u);
  EXPECT_EQ(cross[3], (LinePoint{50, -20}));
  EXPECT_EQ(shape_contour(sized(GeometryKind::ArrowBoth, 100, 60))->size(), 10u);
  expect_points({shape_contour(sized(GeometryKind::Star, 200, 100))->front()}, {{0, -50}});
  EXPECT_EQ(shape_contour(sized(GeometryKind::Database, 100, 100))->size(), 53u);
  EXPECT_EQ(shape_contour(sized(GeometryKind::SpeechBubble, 200, 100))->size(), 40u);
  EXPECT_EQ((*shape_contour(sized(GeometryKind::SpeechBubble, 200, 100)))[28], (LinePoint{-50, 50}));
}

TEST(ShapeContour, CloudHasSixtySixPointsClosingOnItself) {
  for (float size : {0.001f, 100.0f, 5000.0f}) {
    const auto cloud = *shape_contour(sized(GeometryKind::Cloud, size, size * 0.6f));
    ASSERT_EQ(cloud.size(), 66u) << size;
    EXPECT_EQ(cloud.front(), cloud.back());
  }
  // Half extents of 1 make the limits read as multiples of the half width: the outline swells past
  // the nominal box by 12% on the left and 13% on the right.
  const auto cloud = *shape_contour(sized(GeometryKind::Cloud, 2, 2));
  float min_x = 1e9f, max_x = -1e9f;
  for (const auto& p : cloud) min_x = std::fmin(min_x, p.first), max_x = std::fmax(max_x, p.first);
  EXPECT_NEAR(min_x, -1.12f, 0.01);
  EXPECT_NEAR(max_x, 1.13f, 0.01);
}

TEST(ShapeContour, DegenerateSizesGiveEmptyLists) {
  for (auto g : {sized(GeometryKind::ArrowBoth, 0, 60), sized(GeometryKind::Plus, 0, 60),
                 sized(GeometryKind::SpeechBubble, 0.0002f, 60), sized(GeometryKind::Cloud, 0.0002f, 60),
                 sized(GeometryKind::Database, 0.0002f, 60)}) {
    const auto c = shape_contour(g);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->empty()) << static_cast<int>(g.kind);
  }
  // A negative width is not degenerate: it mirrors the points in x and keeps their order.
  expect_points(*shape_contour(sized(GeometryKind::Triangle, -100, 60)), {{0, -30}, {-50, 30}, {50, 30}});
}

TEST(OutlineQueries, Containment) {
  const auto circle = Geometry::circle(10);
  EXPECT_TRUE(shape_contains_local_point(circle, 10, 0));
  EXPECT_TRUE(shape_contains_local_point(circle, 0, -10));
  EXPECT_FALSE(shape_contains_local_point(circle, 10, 0.01f));
  // The box corner counts as inside although a radius of 10 rounds it off.
  EXPECT_TRUE(shape_contains_local_point(Geometry::rounded_rect(100, 50, 10), 50, 25));
  EXPECT_FALSE(shape_contains_local_point(sized(GeometryKind::Rect, -10, 10), 0, 0));
  EXPECT_TRUE(shape_contains_local_point(sized(GeometryKind::Diamond, 100, 100), 10, 10));
  EXPECT_FALSE(shape_contains_local_point(sized(GeometryKind::Diamond, 100, 100), 40, 40));
  // A zero radius still accepts a point 0.0005 away, which a plain division by the radius would
  // reject.
  EXPECT_TRUE(shape_contains_local_point(Geometry::ellipse(0, 10), 0.0005f, 0));
}

TEST(OutlineQueries, SideAndT) {
  EXPECT_EQ(side_and_t_from_local_point(100, 50, 0, 0), (std::pair<BindingSide, float>{kSideTop, 0.5f}));
  EXPECT_EQ(side_and_t_from_local_point(100, 50, 50, 25), (std::pair<BindingSide, float>{kSideTop, 1.0f}));
  EXPECT_EQ(side_and_t_from_local_point(0, 0, 3, 4), (std::pair<BindingSide, float>{kSideRight, 1.0f}));
}

TEST(OutlineQueries, NearestOutlinePoint) {
  // The upper right edge is x + y = 50, so (0, 10) moves by 20 on both axes to (20, 30), and t =
  // (20 + 50) / 100 = 0.7. The mirrored point (-20, 30) is equally near; the edge listed first in
  // the contour wins.
  const auto diamond = nearest_outline_side_point(sized(GeometryKind::Diamond, 100, 100), 0, 10);
  EXPECT_EQ(diamond.side, kSideTop);
  EXPECT_NEAR(diamond.t, 0.7f, 1e-6);
  EXPECT_NEAR(diamond.x, 20, 1e-4);
  EXPECT_NEAR(diamond.y, 30, 1e-4);
  for (auto g : {sized(GeometryKind::Rect, 10, 10), Geometry::rounded_rect(10, 10, 2), Geometry::document(10, 10, 2)}) {
    EXPECT_EQ(nearest_outline_side_point(g, 1, 1).side, kNoSide);
  }
  EXPECT_EQ(nearest_outline_side_point(Geometry::circle(10), 0, 0).side, kNoSide);
  const auto on_circle = nearest_outline_side_point(Geometry::circle(10), 0, 30);
  EXPECT_EQ(on_circle, (OutlineSidePoint{0.5f, kSideTop, 0, 10}));
}

TEST(OutlineQueries, OutlinePointFromSide) {
  const auto right = *outline_point_from_side(Geometry::circle(20), kSideRight, 0.5f);
  EXPECT_NEAR(right.first, 20, 1e-4);
  EXPECT_NEAR(right.second, 0, 1e-4);
  // t = 0 on the top is the box corner (-20, 20); the ray from the centre to it meets the circle
  // at 20/√2 on each axis.
  const auto corner = *outline_point_from_side(Geometry::circle(20), kSideTop, 0.0f);
  EXPECT_NEAR(corner.first, -20 / std::numbers::sqrt2_v<float>, 1e-4);
  EXPECT_NEAR(corner.second, 20 / std::numbers::sqrt2_v<float>, 1e-4);
  const auto star = *outline_point_from_side(sized(GeometryKind::Star, 100, 100), kSideTop, 0.5f);
  EXPECT_NEAR(star.first, 0, 1e-4);
  // The star's first tip is at negative y, so the ray to the top meets the notch opposite, at
  // 0.382 × 50 = 19.1.
  EXPECT_NEAR(star.second, 0.382f * 50, 1e-3);
  EXPECT_FALSE(outline_point_from_side(sized(GeometryKind::Triangle, 100, 0), kSideTop, 0.5f));
  EXPECT_FALSE(outline_point_from_side(sized(GeometryKind::Rect, 100, 60), kSideTop, 0.5f));
}

TEST(OutlineQueries, RaysAndLocalToWorld) {
  const Contour square{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  EXPECT_EQ(*ray_polygon_hit(square, {1, 0}), (LinePoint{1, 0}));
  // Starting on the outline: the crossing at distance 0 does not count.
  const Contour touching{{0, -1}, {0, 1}, {2, 1}, {2, -1}};
  EXPECT_EQ(*ray_polygon_hit(touching, {1, 0}), (LinePoint{2, 0}));
  EXPECT_FALSE(ray_polygon_hit({{0, 0}}, {1, 0}));
  EXPECT_EQ(*contour_extreme_point(square, kSideBottom), (LinePoint{0, -1}));
  // Scale, then turn, then move: (1, 1) becomes (2, 3), a quarter turn makes it (-3, 2), and
  // adding 100 to x gives (97, 2).
  const auto w = transform_point_local_to_world(1, 1, core::Transform{100, 0, 2, 3, std::numbers::pi_v<float> / 2, 0});
  EXPECT_NEAR(w.first, 97, 1e-4);
  EXPECT_NEAR(w.second, 2, 1e-4);
}

}  // namespace
}  // namespace tarvel::plugin_line_element
