// Pen strokes through the real registry: reading, writing back, toolbar
// properties and patches, the element behaviour and the fold of a resize.
#include <cmath>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/pen_element.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/stroke_behavior.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_pen_element::LinePoint;
using plugin_pen_element::PenGeometry;

// Gives each test its own registry, world and single entity, with the pen factories registered in
// the constructor. The entity is spawned from the world in a member initializer, so world must
// stay declared before e.
struct PenBoard {
  core::ComponentRegistry registry = core::component_registry_new();
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  PenBoard() { plugin_pen_element::make_descriptor()->register_factories(registry); }
  const core::ComponentFactory& factory() const { return *registry.lookup("pen.element.geometry"); }
  // Stamps the type key onto its own copy of the input. A second read on the same board goes onto
  // the same entity, which the round-trip test relies on.
  core::ApplyResult read(json j) {
    j["type"] = "pen.element.geometry";
    return factory().insert_from_json(world, e, j);
  }
  // Dereferences the component directly, so call it only after a read has succeeded.
  const PenGeometry& g() const { return *world.get<PenGeometry>(e); }
};

TEST(PenReader, ValuesAndDefaults) {
  struct Case {
    const char* name;
    json input;
    std::vector<LinePoint> points;
    std::array<float, 4> color;
    float thickness;
    std::int32_t z;
  };
  // Keys missing from an input fall back to opaque black, thickness 2 and z 100. Among the points,
  // "x" and [3] are dropped and the third number of [4,5,6] is ignored. A colour entry that is no
  // number takes the default of its own slot, so [1,"x",0.5,"y"] gives 1, 0, 0.5, 1. A zIndex of
  // the wrong type still hides z: the result is 100, not 7.
  const std::vector<Case> cases{
      {"skips unusable points", {{"points", json::parse(R"([[1,2],"x",[3],[4,5,6]])")}}, {{1, 2}, {4, 5}}, {0, 0, 0, 1}, 2, 100},
      {"one colour entry", {{"color", {0.2}}}, {}, {0.2f, 0, 0, 1}, 2, 100},
      {"mixed colour entries", {{"color", json::parse(R"([1,"x",0.5,"y"])")}}, {}, {1, 0, 0.5f, 1}, 2, 100},
      {"colour text", {{"color", "#ff0000"}}, {}, {0, 0, 0, 1}, 2, 100},
      {"z saturates", {{"zIndex", 3e9}}, {}, {0, 0, 0, 1}, 2, 2147483647},
      {"string zIndex hides z", {{"zIndex", "x"}, {"z", 7}}, {}, {0, 0, 0, 1}, 2, 100},
      {"z when no zIndex", {{"z", 7}, {"thickness", 3}}, {}, {0, 0, 0, 1}, 3, 7},
  };
  for (const Case& c : cases) {
    PenBoard b;
    ASSERT_TRUE(b.read(c.input)) << c.name;
    EXPECT_EQ(b.g().points, c.points) << c.name;
    EXPECT_EQ(b.g().color, c.color) << c.name;
    EXPECT_EQ(b.g().thickness, c.thickness) << c.name;
    EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, c.z) << c.name;
    EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "pen") << c.name;
    EXPECT_TRUE(b.world.has<core::ElementMarker>(b.e)) << c.name;
  }
}

TEST(PenReader, Handles) {
  PenBoard a;
  // Handles given as an object instead of an array count as none at all.
  ASSERT_TRUE(a.read({{"points", {{0, 0}, {1, 1}}}, {"handles", {{"in", {1, 2}}}}}));
  EXPECT_FALSE(a.g().handles.has_value());
  PenBoard b;
  // A one-number "in" and a bare 5 each become an empty entry rather than being dropped, so later
  // entries would keep their place beside their points.
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {1, 1}}}, {"handles", json::parse(R"([{"in":[1]},5])")}}));
  ASSERT_TRUE(b.g().handles.has_value());
  EXPECT_EQ(*b.g().handles, (plugin_pen_element::HandleList{{}, {}}));
  // An entry beyond the last point does not widen the bounds.
  PenBoard c;
  ASSERT_TRUE(c.read({{"points", {{0, 0}}}, {"thickness", 0}, {"handles", json::parse(R"([{},{"out":[50,50]}])")}}));
  EXPECT_EQ(*c.world.get<core::BoundingBox>(c.e), (core::BoundingBox{0, 0, 0, 0}));
}

TEST(PenReader, BadInputIsBounded) {
  PenBoard b;
  json points = json::array();
  // Makes 100,001 points, one more than the limit named in the error text.
  for (int i = 0; i < 100001; ++i) points.push_back({i, 0});
  auto r = b.read({{"points", points}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("100000"), std::string::npos) << r.error().text;
  // A point too large for a float is skipped, not taken into the bounds.
  PenBoard c;
  ASSERT_TRUE(c.read({{"points", {{0, 0}, {1e300, 5}, {10, 0}}}, {"thickness", 2}}));
  EXPECT_EQ(c.g().points.size(), 2u);
  // The two points left span 0 to 10, and half of the thickness 2 is added on every side.
  EXPECT_EQ(*c.world.get<core::BoundingBox>(c.e), (core::BoundingBox{-1, -1, 11, 1}));
}

TEST(PenReader, PlacementOnlyForANewTransformAndRoundTrip) {
  PenBoard b;
  // The entity has no Transform yet, so position, scale and rotation are taken from the input.
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {10, 0}}}, {"position", {5, 6}}, {"scale", {2, 2}}, {"rotation", 0.5}, {"zIndex", 9}}));
  EXPECT_EQ(*b.world.get<core::Transform>(b.e), (core::Transform{5, 6, 2, 2, 0.5f, 0}));
  // Taken by value before the next read, so it still holds the first stroke when the set restores
  // it.
  const json written = *b.factory().to_json(b.world, b.e);
  EXPECT_EQ(written["zIndex"], 9);
  EXPECT_EQ(written["handles"], nullptr);
  // Reading again onto the entity keeps its Transform.
  ASSERT_TRUE(b.read({{"points", {{0, 0}}}, {"position", {50, 60}}}));
  EXPECT_EQ(b.world.get<core::Transform>(b.e)->x, 5);
  // A set restores what the writer wrote.
  ASSERT_TRUE(b.factory().set_from_json(b.world, b.e, written));
  EXPECT_EQ(*b.factory().to_json(b.world, b.e), written);
}

TEST(PenDescriptor, PropsAndPatches) {
  PenBoard b;
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {10, 0}}}, {"color", {1.2, -0.1, 0.5, 0.7}}}));
  auto d = plugin_pen_element::make_descriptor();
  // Channels are clamped before they become hex: 1.2 gives FF, -0.1 gives 00, and 0.5 rounds up
  // from 127.5 to 80. The alpha of 0.7 does not show in the text.
  EXPECT_EQ(*d->element_props(b.world, b.e), (json{{"pen", {{"color", "#FF0080"}, {"thickness", 2.0}}}}));

  struct Case {
    json patch;
    std::array<float, 4> color;
    float thickness;
  };
  // Differs from the default black, so a rejected colour that leaves the stroke alone can be told
  // from one that resets it.
  const std::array<float, 4> start{0.1f, 0.2f, 0.3f, 0.4f};
  // Three digits are doubled, eight carry alpha, and extra leading # signs are ignored. A bad
  // digit or a length of five changes nothing. Thickness is also found under "stroke", but "pen"
  // wins when both are there, giving 3 and not 7.
  const std::vector<Case> cases{
      {{{"color", "abc"}}, {0xAA / 255.f, 0xBB / 255.f, 0xCC / 255.f, 1}, 2},
      {{{"color", "#12345678"}}, {0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 0x78 / 255.f}, 2},
      {{{"color", "##123456"}}, {0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 1}, 2},
      {{{"color", "#1234567G"}}, start, 2},
      {{{"color", "#12345"}}, start, 2},
      {{{"stroke", {{"thickness", 7}}}}, start, 7},
      {{{"pen", {{"thickness", 3}}}, {"stroke", {{"thickness", 7}}}}, start, 3},
  };
  for (const Case& c : cases) {
    b.world.get_mut<PenGeometry>(b.e)->color = start;
    b.world.get_mut<PenGeometry>(b.e)->thickness = 2;
    const std::array<core::Entity, 1> list{b.e};
    d->apply_props(b.world, list, c.patch);
    EXPECT_EQ(b.g().color, c.color) << c.patch.dump();
    EXPECT_EQ(b.g().thickness, c.thickness) << c.patch.dump();
  }
  b.world.get_mut<PenGeometry>(b.e)->thickness = 2;
  (void)b.world.insert(b.e, core::Locked{});
  const std::array<core::Entity, 1> list{b.e};
  // The stroke is locked by now, so the patch must leave the thickness at 2.
  d->apply_props(b.world, list, json{{"thickness", 30}});
  EXPECT_EQ(b.g().thickness, 2);
}

TEST(PenBehavior, ResizeRuleAndRotatedHit) {
  const auto behavior = plugin_pen_element::pen_element_behavior();
  // Both factors become their geometric mean, which keeps the area of the resize: 4 and 9 give
  // sqrt(36) = 6, and 2 with 0.5 gives 1. With -2 and 0.5 both results are negative.
  const std::vector<std::pair<std::pair<float, float>, std::pair<float, float>>> cases{
      {{2, 0.5f}, {1, 1}}, {{-2, 0.5f}, {-1, -1}}, {{4, 9}, {6, 6}}};
  for (const auto& [in, want] : cases) EXPECT_EQ(behavior->adjust_resize_scale(in.first, in.second, true, false), want);
  EXPECT_TRUE(behavior->keeps_aspect_ratio());
  EXPECT_EQ(behavior->handle_mode(), 1);
  // Rotated by 45 degrees, a corner of the axis-aligned bounds lies outside the turned frame.
  const core::BoundingBox box{-10, -10, 10, 10};
  const core::Transform t{0, 0, 1, 1, static_cast<float>(M_PI / 4), 0};
  const core::Rect r = behavior->world_bounds(t, box);
  EXPECT_NEAR(r.max_x, 14.142f, 1e-3f);
  // Turned back by 45 degrees this point is about (19.1, 0), far outside the box, yet it counts as
  // a hit because the axis-aligned bounds decide. The next point fails since 14.5 is past 14.142.
  EXPECT_TRUE(behavior->contains_point({13.5f, 13.5f}, t, box, 1));
  EXPECT_FALSE(behavior->contains_point({14.5f, 0}, t, box, 1));
}

TEST(PenBake, FoldsScaleAndRotationOnly) {
  PenBoard b;
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {10, 0}}}, {"thickness", 2}}));
  struct Case {
    core::Transform t;
    bool baked;
  };
  // A plain move, or a scale within a small tolerance of 1, is not worth folding: the call returns
  // false.
  for (const Case& c : {Case{{10, 20, 1, 1, 0, 0}, false}, Case{{10, 20, 1.0005f, 1, 0, 0}, false}}) {
    *b.world.get_mut<core::Transform>(b.e) = c.t;
    EXPECT_EQ(plugin_pen_element::pen_bake_transform(b.world, b.e), c.baked);
  }
  *b.world.get_mut<core::Transform>(b.e) = core::Transform{10, 20, 2, 2, 0, 0};
  ASSERT_TRUE(plugin_pen_element::pen_bake_transform(b.world, b.e));
  // Scaled about the box centre (5, 0), then moved by (10, 20).
  EXPECT_EQ(b.g().points, (std::vector<LinePoint>{{5, 20}, {25, 20}}));
  EXPECT_EQ(b.g().thickness, 4);
  // The points now carry the scale and the move, so the Transform must return to identity or both
  // would apply twice.
  EXPECT_EQ(*b.world.get<core::Transform>(b.e), core::Transform{});
  // The points run from x 5 to 25 at y 20, widened by half of the new thickness, 2.
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.e), (core::BoundingBox{3, 18, 27, 22}));
}

}  // namespace
