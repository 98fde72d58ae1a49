// The frame's element behaviour: upright bounds, the title band, the
// proportion lock and box resizing.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/frame/behavior.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace {

using namespace tarvel;
using core::BoundingBox;
using core::Rect;
using core::Transform;
using plugin_frame::FrameElementBehavior;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

const FrameElementBehavior kBehavior;
const BoundingBox kBox{-200, -150, 200, 150};
// Scale 1 and no rotation, so kBox lands on (300, 250) to (700, 550) in the world; the expected
// numbers below build on that.
const Transform kAt{500, 400, 1, 1, 0, 0};

TEST(FrameBehavior, WorldBoundsIgnoreRotation) {
  EXPECT_EQ(kBehavior.world_bounds(kAt, kBox), (Rect{300, 250, 700, 550}));
  EXPECT_EQ(kBehavior.world_center(kAt, kBox), (core::Vec2{500, 400}));
  Transform turned = kAt;
  turned.rotation = 0.7f;
  EXPECT_EQ(kBehavior.world_bounds(turned, kBox), (Rect{300, 250, 700, 550}));
  // The empty world and default entity show that the answer comes from the transform and box
  // alone.
  const auto frame = kBehavior.selection_frame(turned, kBox, core::World{}, core::Entity{});
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (core::OrientedFrame{Rect{300, 250, 700, 550}, 0.0f}));
  EXPECT_EQ(kBehavior.oriented_frame(turned, kBox), *frame);
  // A negative scale keeps the rectangle ordered.
  EXPECT_EQ(kBehavior.world_bounds(Transform{10, 10, -1, 2, 0, 0}, BoundingBox{0, 0, 100, 50}),
            (Rect{-90, 10, 10, 110}));
}

TEST(FrameBehavior, HitsTheBoxAndTheTitleBand) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, zoom;
    bool hit;
  };
  // The band stands on the top edge at y 250 and is 40 / zoom high: it reaches up to 210 at zoom
  // 1, 230 at zoom 2 and 170 at zoom 0.5. Box edges count as hits. The band is no wider than the
  // box, so (290, 240) misses, and a NaN coordinate misses too.
  const Case cases[] = {
      {500, 210, 1, true},      {500, 209.9f, 1, false}, {500, 550, 1, true},     {500, 550.1f, 1, false},
      {299.9f, 300, 1, false},  {300, 300, 1, true},     {500, 231, 2, true},     {500, 229, 2, false},
      {500, 171, 0.5f, true},   {290, 240, 1, false},    {nan, 300, 1, false},    {500, nan, 1, false},
      // A zoom of 0, below 0 or NaN counts as 0.0001: the band is 400,000 units high.
      {500, -390000, 0, true},  {500, -390000, -3, true}, {500, -390000, nan, true},
      {500, -410000, 0, false},
  };
  // hit_test gets the rotated transform but shares the expected column with contains_point, so
  // rotation must not move the hit area.
  Transform turned = kAt;
  turned.rotation = 0.7f;
  for (const auto& c : cases) {
    EXPECT_EQ(kBehavior.contains_point({c.x, c.y}, kAt, kBox, c.zoom), c.hit) << c.x << "," << c.y << " z" << c.zoom;
    EXPECT_EQ(kBehavior.hit_test({c.x, c.y}, turned, kBox, core::World{}, core::Entity{}, c.zoom), c.hit);
  }
}

TEST(FrameBehavior, PresetFramesLockTheirProportions) {
  core::World world;
  const auto e = world.spawn_empty_entity();
  // An entity without a Frame component is not locked.
  EXPECT_FALSE(kBehavior.always_keeps_aspect_ratio(world, e));
  for (std::uint8_t i = 0; i < plugin_frame::kFrameSizePresetCount; ++i) {
    plugin_frame::Frame f;
    f.size_preset = static_cast<plugin_frame::FrameSizePreset>(i);
    (void)world.insert(e, f);
    // Value 0 is the one preset that leaves the proportions free. Looping to the count covers a
    // preset added later without a change here.
    EXPECT_EQ(kBehavior.always_keeps_aspect_ratio(world, e), i != 0) << int(i);
  }
  // The general answer stays false because the lock depends on the preset of each entity.
  EXPECT_FALSE(kBehavior.keeps_aspect_ratio());
  EXPECT_TRUE(kBehavior.resizes_box());
  EXPECT_EQ(kBehavior.component_keys(0), (std::vector<std::string_view>{"frame"}));
}

struct Sized {
  Geometry geometry;
  BoundingBox box;
};

// Runs one resize on a fresh entity and returns copies, since the world dies with this call. The
// starting box differs from the sizes asked for, so a resize that does nothing shows up.
Sized resize(Geometry g, auto&& apply) {
  core::World world;
  const auto e = world.spawn_empty_entity();
  (void)world.insert(e, Transform{7, 8, 1, 1, 0, 0});
  (void)world.insert(e, g);
  (void)world.insert(e, BoundingBox{-1, -1, 1, 1});
  // Forgets the changes made by the inserts, so the checks below can be met by apply alone.
  world.tracker() = {};
  apply(world, e);
  // The circle case passes here as well: Geometry has to be reported as changed even when its
  // value stays the same.
  EXPECT_TRUE(world.tracker().changed_by_type[ecs::component_id<Geometry>()].contains(e));
  EXPECT_TRUE(world.tracker().changed_by_type[ecs::component_id<BoundingBox>()].contains(e));
  // Resizing must not move the entity, even when apply_bounds gets a rectangle centred elsewhere.
  EXPECT_EQ(*world.get<Transform>(e), (Transform{7, 8, 1, 1, 0, 0}));
  return {*world.get<Geometry>(e), *world.get<BoundingBox>(e)};
}

TEST(FrameBehavior, ResizingChangesTheBoxNeverBelowOne) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w, h;
    float want_w, want_h;
  };
  // Sizes that would collapse a frame (0, negative, NaN) become 1.
  const Case sizes[] = {{300, 200, 300, 200}, {0, 0, 1, 1}, {-5, 40, 1, 40}, {nan, 10, 1, 10}, {0.5f, 2, 1, 2}};
  // Each side is limited by itself: (-5, 40) becomes 1 by 40, with the box centred at (-0.5, -20)
  // to (0.5, 20).
  for (const auto& c : sizes) {
    const auto r = resize(Geometry::sized(GeometryKind::Rect, 1, 1), [&](core::World& w, core::Entity e) {
      kBehavior.apply_size(c.w, c.h, 1, w, e);
    });
    EXPECT_EQ(r.geometry, Geometry::sized(GeometryKind::Rect, c.want_w, c.want_h)) << c.w;
    EXPECT_EQ(r.box, (BoundingBox{-c.want_w / 2, -c.want_h / 2, c.want_w / 2, c.want_h / 2}));
  }
  // A rounded rectangle follows the box too; other kinds keep their size.
  EXPECT_EQ(resize(Geometry::rounded_rect(1, 1, 4),
                   [](core::World& w, core::Entity e) { kBehavior.apply_size(80, 60, 1, w, e); })
                .geometry,
            Geometry::rounded_rect(80, 60, 4));
  EXPECT_EQ(resize(Geometry::circle(5), [](core::World& w, core::Entity e) { kBehavior.apply_size(80, 60, 1, w, e); })
                .geometry,
            Geometry::circle(5));

  // The width 10.5 - 10 = 0.5 is raised to 1, while the height 320 - 20 = 300 is kept and halved
  // around the centre.
  const auto bounds = resize(Geometry::sized(GeometryKind::Rect, 1, 1), [](core::World& w, core::Entity e) {
    (void)kBehavior.apply_bounds(Rect{10, 20, 10.5f, 320}, false, w, e);
  });
  EXPECT_EQ(bounds.box, (BoundingBox{-0.5f, -150, 0.5f, 150}));
  // Swapped x ends give the width 50 - 100 = -50, which becomes 1 rather than 50.
  const auto inverted = resize(Geometry::sized(GeometryKind::Rect, 1, 1), [](core::World& w, core::Entity e) {
    (void)kBehavior.apply_bounds(Rect{100, 0, 50, 40}, false, w, e);
  });
  EXPECT_EQ(inverted.box, (BoundingBox{-0.5f, -20, 0.5f, 20}));
  // The mode makes no difference to a frame: 120 by 90 gives half sides of 60 and 45 each time.
  for (std::uint8_t mode : {0, 1, 2}) {
    const auto r = resize(Geometry::sized(GeometryKind::Rect, 1, 1), [&](core::World& w, core::Entity e) {
      kBehavior.apply_resize(Rect{0, 0, 120, 90}, mode, w, e);
    });
    EXPECT_EQ(r.box, (BoundingBox{-60, -45, 60, 45})) << int(mode);
  }
}

TEST(FrameBehavior, RegisteredFirst) {
  scene::PluginSet set = scene::plugin_set_new();
  // A catch-all entry that is already in the list. If registration appended the frame's entry
  // behind it, the catch-all would answer for frames too.
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{[](const core::World&, core::Entity) { return true; },
                                 std::make_shared<const core::ElementBehavior>()});
  plugin_frame::register_frame_behaviors(set);
  core::World world;
  const auto e = world.spawn_empty_entity();
  (void)world.insert(e, plugin_frame::Frame{});
  (void)world.insert(e, kAt);
  (void)world.insert(e, kBox);
  // y 215 lies above the box top at 250 but inside the title band, so a hit proves that the
  // frame's behaviour answered.
  EXPECT_TRUE(core::element_hit_test(set.element_behaviors, world, e, 500, 215, 1));
  // Same place and box but no Frame component: the frame's entry must pass it on, and the plain
  // behaviour knows no title band.
  const auto other = world.spawn_empty_entity();
  (void)world.insert(other, kAt);
  (void)world.insert(other, kBox);
  EXPECT_FALSE(core::element_hit_test(set.element_behaviors, world, other, 500, 215, 1));
}

}  // namespace
