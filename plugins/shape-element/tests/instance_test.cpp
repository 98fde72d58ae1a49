// The per-entity GPU record and the renderer's choice of what it draws.

#include <gtest/gtest.h>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"

namespace tarvel::plugin_shape_element {
namespace {

// Pins the mapping from the enum's order to the numbers the shader branches on. They agree up to
// 12 and then part: tags 13 to 17 map to 16, 17, 13, 15 and 14. A kind added without an entry here
// is compared with 0.
TEST(ShapeInstance, ShaderKindNumbers) {
  const std::array<std::uint32_t, kGeometryKindCount> want{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 13, 15, 14};
  for (std::uint32_t tag = 0; tag < kGeometryKindCount; ++tag) {
    EXPECT_EQ(shader_kind(static_cast<GeometryKind>(tag)), want[tag]) << tag;
  }
}

TEST(ShapeInstance, RecordFromComponents) {
  const core::Transform t{10, 20, 2, 3, 0.5f, 0};
  const Fill gradient{{1, 0, 0, 1}, {0, 0, 1, 1}, 0.25f, kGradientRadial};
  const Stroke stroke{{0, 1, 0, 1}, 4};
  const Shadow shadow{{0, 0, 0, 0.5f}, 1, 2, 3, 0.4f, 0.9f};
  const DbStrokeStyle ring{2, -5};
  // The inputs hold distinct values so that a swapped field shows up. The geometry parameters are
  // rotation 0.5, shader kind 2, corner radius 6 and stroke width 4.
  const auto r = shape_element_instance(t, Geometry::rounded_rect(30, 20, 6), &gradient, &stroke, &shadow, &ring);
  EXPECT_EQ(r.position, (std::array<float, 2>{10, 20}));
  EXPECT_EQ(r.scale, (std::array<float, 2>{2, 3}));
  EXPECT_EQ(r.size, (std::array<float, 2>{30, 20}));
  EXPECT_EQ(r.geometry_params, (std::array<float, 4>{0.5f, 2, 6, 4}));
  EXPECT_EQ(r.fill_color, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(r.stroke_color, (std::array<float, 4>{0, 0, 1, 1}));  // the gradient's end
  EXPECT_EQ(r.shadow_offset, (std::array<float, 2>{1, 2}));
  EXPECT_EQ(r.shadow_blur_radius, 3);
  EXPECT_EQ(r.shadow_widths, (std::array<float, 2>{0.4f, 0.9f}));
  EXPECT_EQ(r.border_radius, (std::array<float, 4>{6, 6, 6, 6}));
  // The gradient kind and its angle come first, then the ring's 2; the last value is 0 although
  // the ring holds -5.
  EXPECT_EQ(r.packed_params, (std::array<float, 4>{2, 0.25f, 2, 0}));

  // Null components are allowed: without a fill the fill colour is fully transparent, and the
  // stroke keeps its own colour because no gradient needs that slot.
  const auto c = shape_element_instance(t, Geometry::circle(7), nullptr, &stroke, nullptr, nullptr);
  EXPECT_EQ(c.size, (std::array<float, 2>{14, 14}));
  EXPECT_EQ(c.fill_color, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(c.stroke_color, (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(c.border_radius, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(c.packed_params, (std::array<float, 4>{0, 0, 0, 0}));
  const Fill solid = Fill::solid({1, 1, 0, 1});
  const auto e = shape_element_instance(t, Geometry::ellipse(4, 3), &solid, nullptr, nullptr, nullptr);
  // Radii are doubled into a full size: 4 and 3 give 8 × 6.
  EXPECT_EQ(e.size, (std::array<float, 2>{8, 6}));
  EXPECT_EQ(e.packed_params[0], 0);
  EXPECT_EQ(e.geometry_params[3], 0);
}

TEST(ShapeRenderer, DrawsEntitiesWithTransformAndGeometry) {
  ShapeElementRenderer r;
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  EXPECT_FALSE(r.draws_entity(world, e));
  (void)world.insert(e, Geometry::circle(1));
  // A geometry without a transform is not enough; both are needed.
  EXPECT_FALSE(r.draws_entity(world, e));
  (void)world.insert(e, core::Transform{});
  EXPECT_TRUE(r.draws_entity(world, e));
  EXPECT_EQ(r.watched_component_types().size(), 11u);
  EXPECT_EQ(r.id(), "shape-element");
  // Without a GPU context prepare does nothing.
  scene::RenderContext ctx;
  std::vector<scene::DrawItem> items;
  std::vector<core::Entity> dirty{e};
  // The entity is drawable and listed as dirty, so the missing context alone keeps the items and
  // the record cache empty.
  r.prepare(world, dirty, ctx, items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(r.cached(e), nullptr);
}

}  // namespace
}  // namespace tarvel::plugin_shape_element
