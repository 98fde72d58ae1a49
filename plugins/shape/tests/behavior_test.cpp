// The shape plugin's two behaviour entries: their place in the list, their
// matchers and the answers in which shapes differ from the shared defaults.

#include <gtest/gtest.h>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/behavior.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {
namespace {

// Builds shapes straight in a world and asks the core element functions what the registered
// behaviour entries answer for them. Each test gets its own plugin set and world: SetUp fills the
// set, the shape helper spawns entities with the components that matchers and answers read, and
// the lookups take set.element_behaviors with the world and the entity. The tests then compare the
// entry found, or the geometry and box left on the entity, with worked values.
class ShapeBehaviorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set = scene::plugin_set_new();
    // Registered first, yet the first test finds this plugin's entry last, at index 2, so the list
    // does not follow the order of these calls.
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_shape(set, scene::Tools::without);
  }
  core::Entity shape(const Geometry& g, bool text, bool suppressed, core::Transform t = {}) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, g);
    (void)world.insert(e, t);
    // A circle keeps its radius in a, so its box side is 2 * a: circle(10) gets a box from -10 to
    // 10. The other kinds used here hold full width and height.
    const bool circle = g.kind == GeometryKind::Circle;
    const float w = circle ? 2 * g.a : g.a;
    const float h = circle ? 2 * g.a : g.b;
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    if (text) (void)world.insert(e, plugin_text::text_box_content_new(w));
    if (suppressed) (void)world.insert(e, core::SuppressInlineText{});
    return e;
  }
  const core::ElementBehavior* behavior(core::Entity e) {
    return core::find_element_behavior(set.element_behaviors, world, e);
  }
  scene::PluginSet set;
  core::World world;
};

TEST_F(ShapeBehaviorTest, EntriesStandBeforeTheShapeElementEntry) {
  ASSERT_EQ(set.element_behaviors.size(), 3u);
  // The entry is told by its address, so the checks below show which entry answered, not merely
  // that one did.
  const auto* shape_element = set.element_behaviors[2].behavior.get();
  const core::Entity with_text = shape(Geometry::sized(GeometryKind::Rect, 10, 10), true, false);
  const core::Entity suppressed = shape(Geometry::sized(GeometryKind::Rect, 10, 10), true, true);
  const core::Entity bare = shape(Geometry::sized(GeometryKind::Rect, 10, 10), false, false);
  EXPECT_TRUE(shape_inline_text_matcher(world, with_text));
  EXPECT_FALSE(shape_inline_text_matcher(world, suppressed));
  EXPECT_TRUE(shape_suppressed_text_matcher(world, suppressed));
  EXPECT_NE(behavior(with_text), shape_element);
  EXPECT_NE(behavior(suppressed), shape_element);
  EXPECT_EQ(behavior(bare), shape_element);
  // A shape that loses its text box and has no SuppressInlineText falls through.
  world.remove<plugin_text::TextBoxContent>(with_text);
  EXPECT_EQ(behavior(with_text), shape_element);
  EXPECT_EQ(core::element_component_keys(set.element_behaviors, world, suppressed, 0),
            std::vector<std::string_view>{"shape"});
  EXPECT_TRUE(core::element_resizes_box(set.element_behaviors, world, suppressed));
  EXPECT_FALSE(core::element_keeps_aspect_ratio(set.element_behaviors, world, suppressed));
}

TEST_F(ShapeBehaviorTest, SelectionFrameIsTheGeometryBounds) {
  // A star's outline is tighter than its box; a negative scale mirrors it.
  const core::Entity e =
      shape(Geometry::sized(GeometryKind::Star, 100, 100), true, false, core::Transform{10, 20, -2, 1, 0.5f, 0});
  const auto frame = *core::element_selection_frame(set.element_behaviors, world, e);
  // The unscaled star reaches 50 * cos(18 degrees) = 47.55 to each side. Scale -2 doubles that
  // around x = 10, and min_x must still be the smaller edge. Rotation is reported apart and does
  // not widen the rect.
  EXPECT_NEAR(frame.rect.min_x, 10 - 2 * 47.552826f, 1e-3);
  EXPECT_NEAR(frame.rect.max_x, 10 + 2 * 47.552826f, 1e-3);
  EXPECT_NEAR(frame.rect.min_y, 20 - 50, 1e-3);
  EXPECT_NEAR(frame.rect.max_y, 20 + 40.450851f, 1e-3);
  EXPECT_FLOAT_EQ(frame.rotation, 0.5f);
}

TEST_F(ShapeBehaviorTest, CircleResizedIntoNonSquareBoxHitsOnlyWhatIsDrawn) {
  const core::Entity e = shape(Geometry::circle(10), true, false);
  // The circle takes half the shorter side, 40 / 2 = 20, while the box keeps 80 by 40. So x = 35
  // lies inside the box but outside the circle.
  core::element_apply_size(set.element_behaviors, world, e, 80, 40);
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::circle(20));
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-40, -20, 40, 20}));
  EXPECT_TRUE(core::element_hit_test(set.element_behaviors, world, e, 19, 0, 1));
  EXPECT_FALSE(core::element_hit_test(set.element_behaviors, world, e, 35, 0, 1));
  // Other kinds keep the box.
  const core::Entity r = shape(Geometry::sized(GeometryKind::Rect, 10, 10), true, false);
  core::element_apply_size(set.element_behaviors, world, r, 80, 40);
  EXPECT_TRUE(core::element_hit_test(set.element_behaviors, world, r, 35, 0, 1));
}

}  // namespace
}  // namespace tarvel::plugin_shape
