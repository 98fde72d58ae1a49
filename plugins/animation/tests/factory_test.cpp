// The "animation" component: reading it with its defaults, writing back only what differs,
// replacing it in place, removal, and the render plugin's answers about settings and loads.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/plugins/animation/factory.hpp"
#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_animation::Animation;

// Drives the animation component through its JSON functions and checks the resulting world
// components, then checks what the plugin registers and how its renderer answers. Most tests go
// through a Board, which holds one entity in its own world: read inserts the component, and the
// accessors look up what was stored. The accessors dereference the lookup directly, so a test must
// assert that read succeeded before using them. Replacement, removal and writing back are called
// on the same world and entity.
struct Board {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  core::ApplyResult read(const json& j) { return plugin_animation::animation_insert_from_json(world, e, j); }
  const Animation& animation() const { return *world.get<Animation>(e); }
  const core::Transform& transform() const { return *world.get<core::Transform>(e); }
  const core::BoundingBox& box() const { return *world.get<core::BoundingBox>(e); }
};

json element(json extra = json::object()) {
  json j{{"type", "animation"}, {"filePath", "Chemistry.json"}};
  // Keys in extra overwrite the base ones, so a test can also swap filePath.
  j.update(extra);
  return j;
}

TEST(AnimationComponent, OnlyThePathTakesEveryDefaultAndWritesFiveKeys) {
  Board b;
  ASSERT_TRUE(b.read(element()));
  Animation want;
  want.file_path = "Chemistry.json";
  // Comparing against a default Animation with just the path set covers its other fields too.
  EXPECT_EQ(b.animation(), want);
  EXPECT_EQ(b.transform(), core::Transform{});
  EXPECT_EQ(b.box(), (core::BoundingBox{-100, -100, 100, 100}));
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.e), (core::ZIndex{0, core::kNormalLayer}));
  EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "animation");
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_EQ(*b.world.get<plugin_animation::AnimationLinks>(b.e), plugin_animation::AnimationLinks{});
  // The box of -100 to 100 is written back as one size of 200, not as corners.
  EXPECT_EQ(plugin_animation::animation_to_json(b.world, b.e),
            (json{{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 0.0}, {"y", 0.0}, {"size", 200.0}}));
}

TEST(AnimationComponent, KeysOfTheWrongKindOrOutOfRangeTakeTheirDefaults) {
  struct Case {
    json extra;
    core::BoundingBox box;
    std::pair<float, float> scale;
    bool playing;
    float fps;
  };
  // Size is a full side around the origin, so 50 gives -25 to 25. A scale needs two numbers: {2}
  // and {2, "x"} fall back to 1 on both axes instead of keeping the 2, while {2, 3, 4} uses the
  // first two. The number 0 does not count as false for playing. 1e39 is larger than a float can
  // hold, so size takes its default of 200 here.
  const std::vector<Case> cases{
      {{{"size", 50}}, {-25, -25, 25, 25}, {1, 1}, true, 60},
      {{{"scale", {2}}}, {-100, -100, 100, 100}, {1, 1}, true, 60},
      {{{"scale", {2, "x"}}}, {-100, -100, 100, 100}, {1, 1}, true, 60},
      {{{"scale", {2, 3, 4}}}, {-100, -100, 100, 100}, {2, 3}, true, 60},
      {{{"playing", 0}}, {-100, -100, 100, 100}, {1, 1}, true, 60},
      {{{"size", 1e39}, {"targetFps", "fast"}}, {-100, -100, 100, 100}, {1, 1}, true, 60},
      {{{"playing", false}, {"targetFps", 24}}, {-100, -100, 100, 100}, {1, 1}, false, 24},
  };
  for (const Case& c : cases) {
    Board b;
    ASSERT_TRUE(b.read(element(c.extra))) << c.extra;
    EXPECT_EQ(b.box(), c.box) << c.extra;
    EXPECT_EQ((std::pair{b.transform().scale_x, b.transform().scale_y}), c.scale) << c.extra;
    EXPECT_EQ(b.animation().playing, c.playing) << c.extra;
    EXPECT_EQ(b.animation().target_fps, c.fps) << c.extra;
  }
}

// A peer's place, side and scale past the element bounds are clamped to them; a changed place too.
TEST(AnimationComponent, PlacesSidesAndScalesPastTheBoundsAreClamped) {
  // The box is centred on the origin, so the largest side shows up as half on each side.
  constexpr float c = core::kMaxWorldCoordinate, half = core::kMaxElementSide / 2, s = core::kMaxElementScale;
  struct Case {
    json extra;
    core::BoundingBox box;
    core::Transform placed;
  };
  auto at = [](float x, float y, float sx = 1, float sy = 1) {
    core::Transform t;
    t.x = x;
    t.y = y;
    t.scale_x = sx;
    t.scale_y = sy;
    return t;
  };
  // A number that fits a float is clamped, and one that does not takes the default: x = 3e38 lands
  // on the largest coordinate, x = 1e39 on 0. A size of -5 becomes a side of 1, hence half a unit
  // each way. Scale is clamped by magnitude with its sign kept, so -1e30 becomes -s and a mirrored
  // element stays mirrored. The last row lies within the bounds and passes through unchanged.
  const std::vector<Case> cases{
      {{{"size", 1e38}}, {-half, -half, half, half}, at(0, 0)},
      {{{"size", -5}}, {-0.5f, -0.5f, 0.5f, 0.5f}, at(0, 0)},
      {{{"x", 3e38}, {"y", -2e7}}, {-100, -100, 100, 100}, at(c, -c)},
      {{{"x", 1e39}, {"y", 12.5}}, {-100, -100, 100, 100}, at(0, 12.5f)},
      {{{"scale", {1e30, -1e30}}}, {-100, -100, 100, 100}, at(0, 0, s, -s)},
      {{{"scale", {0.5, 3}}}, {-100, -100, 100, 100}, at(0, 0, 0.5f, 3)},
  };
  for (const Case& k : cases) {
    Board b;
    ASSERT_TRUE(b.read(element(k.extra))) << k.extra;
    EXPECT_EQ(b.box(), k.box) << k.extra;
    EXPECT_EQ(b.transform(), k.placed) << k.extra;
  }
  // Replacing goes through a different function from inserting, so its clamping is checked
  // separately.
  Board b;
  ASSERT_TRUE(b.read(element()));
  ASSERT_TRUE(plugin_animation::animation_set_from_json(b.world, b.e, element({{"x", -1e38}, {"y", 4e37}})));
  EXPECT_EQ(b.transform(), at(-c, c));
}

TEST(AnimationComponent, WritesOptionalKeysOnlyWhenTheyDiffer) {
  struct Case {
    json extra;
    json written;  // the keys beyond the five
  };
  // A value very near its default is left out: 1.0005 and 60.0004 are not written, so they read
  // back as the default. A zIndex equal to the default 0 is left out as well. The numbers that are
  // written, such as 1.5 and 30, have exact binary forms, which lets the JSON be compared without
  // a tolerance.
  const std::vector<Case> cases{
      {{{"speed", 1.0005}}, json::object()},
      {{{"speed", 1.5}}, {{"speed", 1.5}}},
      {{{"targetFps", 60.0004}, {"zIndex", 0}}, json::object()},
      {{{"targetFps", 30}, {"zIndex", -4}}, {{"targetFps", 30.0}, {"zIndex", -4}}},
      {{{"playing", false}, {"looping", false}}, {{"playing", false}, {"looping", false}}},
  };
  for (const Case& c : cases) {
    Board b;
    ASSERT_TRUE(b.read(element(c.extra)));
    json want{{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 0.0}, {"y", 0.0}, {"size", 200.0}};
    want.update(c.written);
    EXPECT_EQ(plugin_animation::animation_to_json(b.world, b.e), want) << c.extra;
  }
}

TEST(AnimationComponent, WithoutAStringPathNothingIsInserted) {
  // A missing path, a path of the wrong kind, an array and null all give the same error, and the
  // entity is left without an Animation or a Transform.
  for (const json& j : {json{{"type", "animation"}}, json{{"filePath", 3}}, json::array(), json()}) {
    Board b;
    const auto r = b.read(j);
    ASSERT_FALSE(r) << j;
    EXPECT_EQ(r.error().text, "Missing 'filePath' field");
    EXPECT_FALSE(b.world.has<Animation>(b.e));
    EXPECT_FALSE(b.world.has<core::Transform>(b.e));
  }
  // The JSON is valid this time, but the entity is gone, so the failure comes from the insert and
  // carries a different message.
  core::World world;
  const core::Entity gone = world.spawn_empty_entity();
  (void)world.world_despawn(gone);
  const auto r = plugin_animation::animation_insert_from_json(world, gone, element());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert animation: ")) << r.error().text;
}

// A replacement is how an undone move and a peer's move arrive: its position is taken, while
// the rotation and scale it does not carry stay.
TEST(AnimationComponent, AReplacementTakesThePositionAndKeepsTurnScaleAndLink) {
  Board b;
  ASSERT_TRUE(b.read(element({{"x", 10}, {"y", 20}, {"rotation", 0.5}, {"scale", {2, 3}}})));
  // The link is not part of the JSON, so it is set directly to show that a replacement leaves it
  // alone.
  b.world.get_mut<plugin_animation::AnimationLinks>(b.e)->link_target = 42;
  // Only x is given, so y stays at 20 instead of falling back to 0. Path and size are replaced,
  // and 80 gives a box of -40 to 40.
  ASSERT_TRUE(plugin_animation::animation_set_from_json(b.world, b.e,
                                                        element({{"x", 99}, {"filePath", "Paper_plane.json"}, {"size", 80}})));
  EXPECT_EQ(b.transform().x, 99);
  EXPECT_EQ(b.transform().y, 20);
  EXPECT_EQ(b.transform().rotation, 0.5f);
  EXPECT_EQ(b.transform().scale_x, 2.0f);
  EXPECT_EQ(b.transform().scale_y, 3.0f);
  EXPECT_EQ(b.animation().file_path, "Paper_plane.json");
  EXPECT_EQ(b.box(), (core::BoundingBox{-40, -40, 40, 40}));
  EXPECT_EQ(b.world.get<plugin_animation::AnimationLinks>(b.e)->link_target, 42u);
  // A replacement needs the path just as an insert does.
  EXPECT_FALSE(plugin_animation::animation_set_from_json(b.world, b.e, json{{"x", 1}}));
}

TEST(AnimationComponent, RemovalLeavesOnlyTheEntityType) {
  Board b;
  ASSERT_TRUE(b.read(element({{"zIndex", 3}})));
  ASSERT_TRUE(plugin_animation::animation_remove(b.world, b.e));
  EXPECT_FALSE(b.world.has<Animation>(b.e));
  EXPECT_FALSE(b.world.has<core::Transform>(b.e));
  EXPECT_FALSE(b.world.has<core::BoundingBox>(b.e));
  EXPECT_FALSE(b.world.has<core::ZIndex>(b.e));
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_FALSE(b.world.has<plugin_animation::AnimationLinks>(b.e));
  EXPECT_TRUE(b.world.has<core::EntityType>(b.e));
  // With the component gone there is nothing to write, even though the entity type remains.
  EXPECT_FALSE(plugin_animation::animation_to_json(b.world, b.e));
}

TEST(AnimationComponent, ThePluginRegistersItsFactoryBehaviourRendererAndTool) {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_animation::register_animation(set, scene::Tools::with);
  const auto* factory = set.components.lookup("animation");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->element_type(), "animation");
  EXPECT_EQ(factory->element_component_keys(), (std::vector<std::string_view>{"animation"}));
  // The count is asserted before indexing, and a count of 1 also shows that the new set began
  // without render plugins.
  ASSERT_EQ(set.render_plugins.size(), 1u);
  EXPECT_NE(dynamic_cast<plugin_animation::AnimationRenderPlugin*>(set.render_plugins[0].get()), nullptr);
  ASSERT_EQ(set.tools.size(), 1u);
  EXPECT_EQ(set.tools[0]->id(), "animation");
  EXPECT_EQ(set.element_behaviors.size(), 1u);
}

TEST(AnimationRenderer, HostSettingsTakeOnlyBooleansAndLoadsAskForFrames) {
  plugin_animation::AnimationRenderPlugin r;
  r.set_host_setting(json{{"tabVisible", false}});
  EXPECT_FALSE(r.tab_visible);
  EXPECT_TRUE(r.window_focused);
  // The number 1 is not a boolean, so the flag keeps its value.
  r.set_host_setting(json{{"windowFocused", 1}});
  EXPECT_TRUE(r.window_focused);
  r.set_host_setting(json{{"tabVisible", true}, {"windowFocused", false}});
  EXPECT_TRUE(r.tab_visible);
  EXPECT_FALSE(r.window_focused);
  // A bare string has no keys to read; the call must simply return without throwing.
  r.set_host_setting(json("tabVisible"));

  EXPECT_FALSE(r.is_animating());
  EXPECT_EQ(r.redraw_interval(), (std::pair<bool, double>{false, 0.0}));
  // A pending wake asks for one redraw after that many milliseconds.
  r.next_wake_ms = 12.5;
  EXPECT_EQ(r.redraw_interval(), (std::pair<bool, double>{true, 12.5}));
  // A load in progress overrides the wake, still set at 12.5, and asks for a redraw with no delay.
  r.loading.insert("a.json");
  EXPECT_TRUE(r.is_animating());
  EXPECT_EQ(r.redraw_interval(), (std::pair<bool, double>{true, 0.0}));
  r.loading.clear();
  // A file that has arrived but is not yet taken from the list counts as activity too.
  r.loaded->borrow_mut()->push_back({"a.json", "{}"});
  EXPECT_TRUE(r.is_animating());
  r.loaded->borrow_mut()->clear();
  r.next_wake_ms.reset();
  // With the wake and both load lists empty, an advanced animation makes is_animating true but
  // does not make redraw_interval ask for a frame, so the two answers can differ.
  r.advanced_count = 1;
  EXPECT_TRUE(r.is_animating());
  EXPECT_EQ(r.redraw_interval(), (std::pair<bool, double>{false, 0.0}));
  EXPECT_EQ(r.watched_component_types().size(), 4u);
}

}  // namespace
