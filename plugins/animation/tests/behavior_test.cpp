// The animation element's hit test and selection frame: the box until the animation's size is
// known, then the rectangle of the animation's aspect fitted into the box.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <cmath>
#include <numbers>

#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/plugins/animation/factory.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

// Asks the plugin whether a point hits an animation element and which rectangle frames it. The
// size tests record an intrinsic size under a file path, build elements that name that path, and
// query them through hits and frame. The record is keyed by path and takes no world, so it
// outlives an element and is shared between tests, which therefore use different file names.
struct Element {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  core::Transform t;
  core::BoundingBox box{-100, -50, 100, 50};  // 200 × 100

  explicit Element(std::string path) {
    // The insert gives the entity a transform and box of its own, but hits and frame pass the
    // members t and box, so a test changes those.
    EXPECT_TRUE(plugin_animation::animation_insert_from_json(world, e, json{{"filePath", std::move(path)}}));
  }
  bool hits(float x, float y) const { return plugin_animation::animation_hit_test({x, y}, t, box, world, e); }
  core::Rect frame() const { return plugin_animation::animation_selection_frame(t, box, world, e).rect; }
};

TEST(AnimationBehavior, ASquareAnimationIsHitAndFramedByItsFittedRectangle) {
  plugin_animation::record_intrinsic_size("square.json", 512, 512);
  struct Case {
    float sx, sy, rotation;
    float px, py;
    bool hit;
    core::Rect frame;
  };
  const float quarter = std::numbers::pi_v<float> / 2;
  // The 512 × 512 square fits the scaled box: 200 × 100 gives a side of 100, so x = 75 lies in the
  // box yet misses, while 200 × 400 gives a side of 200. The frame stays unrotated, with the angle
  // reported beside it. After a quarter turn (0, -75) falls 75 along the box's long side, past the
  // square's 50.
  const std::vector<Case> cases{
      {1, 1, 0, 75, 0, false, {-50, -50, 50, 50}},
      {1, 1, 0, 40, 0, true, {-50, -50, 50, 50}},
      {1, 1, 0, 50, 50, true, {-50, -50, 50, 50}},  // the edge
      {2, 1, 0, 75, 0, false, {-50, -50, 50, 50}},  // 400 × 100: height-limited
      {1, 4, 0, 75, 90, true, {-100, -100, 100, 100}},  // 200 × 400: width-limited
      {1, 1, quarter, 0, -40, true, {-50, -50, 50, 50}},
      {1, 1, quarter, 0, -75, false, {-50, -50, 50, 50}},
  };
  for (const Case& c : cases) {
    Element el("square.json");
    el.t.scale_x = c.sx;
    el.t.scale_y = c.sy;
    el.t.rotation = c.rotation;
    EXPECT_EQ(el.hits(c.px, c.py), c.hit) << c.sx << " " << c.sy << " " << c.px << "," << c.py;
    const core::Rect f = el.frame();
    EXPECT_NEAR(f.min_x, c.frame.min_x, 1e-4);
    EXPECT_NEAR(f.min_y, c.frame.min_y, 1e-4);
    EXPECT_NEAR(f.max_x, c.frame.max_x, 1e-4);
    EXPECT_NEAR(f.max_y, c.frame.max_y, 1e-4);
    EXPECT_EQ(plugin_animation::animation_selection_frame(el.t, el.box, el.world, el.e).rotation, c.rotation);
  }
}

TEST(AnimationBehavior, TheBoxAnswersUntilAUsableSizeIsKnown) {
  // A height of 0 would make the content rectangle flat and 0 × 0 a NaN frame.
  plugin_animation::record_intrinsic_size("flat.json", 300, 0);
  plugin_animation::record_intrinsic_size("empty.json", 0, 0);
  plugin_animation::record_intrinsic_size("endless.json", INFINITY, 10);
  // The three recorded sizes must look the same as a path with no record: lookup finds nothing,
  // and the whole box answers, so (90, 40) hits.
  for (const char* path : {"never-read.json", "flat.json", "empty.json", "endless.json"}) {
    Element el(path);
    EXPECT_FALSE(plugin_animation::lookup_intrinsic_size(path)) << path;
    EXPECT_TRUE(el.hits(90, 40)) << path;
    EXPECT_FALSE(el.hits(110, 0)) << path;
    EXPECT_EQ(el.frame(), (core::Rect{-100, -50, 100, 50})) << path;
  }
  core::World world;
  const core::Entity bare = world.spawn_empty_entity();
  EXPECT_FALSE(plugin_animation::has_animation(world, bare));
  // An entity without the component still gets the box test.
  EXPECT_TRUE(plugin_animation::animation_hit_test({0, 0}, core::Transform{}, {-1, -1, 1, 1}, world, bare));
}

TEST(AnimationBehavior, ElementsOfOneFileShareItsSizeAndANewReadOverwritesIt) {
  plugin_animation::record_intrinsic_size("shared.json", 200, 100);
  Element a("shared.json"), b("shared.json");
  EXPECT_TRUE(a.hits(95, 0));
  EXPECT_TRUE(b.hits(95, 0));
  // At 200 × 100 the content fills the box and x = 95 hits. The new square reaches only x = 50, so
  // both elements miss without being touched themselves.
  plugin_animation::record_intrinsic_size("shared.json", 100, 100);
  EXPECT_EQ(plugin_animation::lookup_intrinsic_size("shared.json"), (std::pair{100.0f, 100.0f}));
  EXPECT_FALSE(a.hits(95, 0));
  EXPECT_FALSE(b.hits(95, 0));
}

TEST(AnimationBehavior, TheEntryMatchesAnimationsAndNamesOneKey) {
  const core::ElementBehaviorEntry entry = plugin_animation::animation_behavior_entry();
  Element el("x.json");
  EXPECT_TRUE(entry.matcher(el.world, el.e));
  EXPECT_EQ(entry.behavior->component_keys(0), (std::vector<std::string_view>{"animation"}));
  (void)el.world.world_despawn(el.e);
  EXPECT_FALSE(entry.matcher(el.world, el.e));
  EXPECT_EQ(plugin_animation::get_animation_component(el.world, el.e), nullptr);
}

}  // namespace
