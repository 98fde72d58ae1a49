// Brush strokes through the real registry: reading, writing back, a set that
// keeps the placement, the colour property and patch, and the outline hit.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/freedraw_element.hpp"
#include "tarvel/plugins/freedraw/register.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_freedraw::FreedrawGeometry;
using plugin_freedraw::LinePoint;

const json kTriangle = json::parse("[[0,0],[10,0],[0,10]]");

// One world with a single empty entity, and a registry filled by the plugin's own descriptor, so
// the tests reach the factory by its type key as a host would. The entity is initialised from the
// world and has to be declared after it.
struct BrushBoard {
  core::ComponentRegistry registry = core::component_registry_new();
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  BrushBoard() { plugin_freedraw::make_descriptor()->register_factories(registry); }
  const core::ComponentFactory& factory() const { return *registry.lookup("freedraw.stroke"); }
  // Takes the JSON by value and fills in the type and, if absent, the triangle, so a case names
  // only the field it is about.
  core::ApplyResult read(json j) {
    j["type"] = "freedraw.stroke";
    if (!j.contains("points")) j["points"] = kTriangle;
    return factory().insert_from_json(world, e, j);
  }
  const FreedrawGeometry& g() const { return *world.get<FreedrawGeometry>(e); }
};

TEST(FreedrawReader, ColoursZAndErrors) {
  struct Case {
    json input;
    std::optional<std::array<float, 4>> color;  // none: the reader fails with `error`
    const char* error;
    std::int32_t z;
  };
  // The reader takes hex digits as one number: "#FFF" is 0x000FFF, giving red 0, green 0x0F and
  // blue 0xFF. Missing channels become 0 and a missing alpha 1, and a colour of the wrong type
  // gives opaque black. A z of 4e12 saturates at the largest 32-bit integer. In the last case too
  // few of the five entries count as points.
  const std::vector<Case> cases{
      {{{"color", "#00ff80"}}, std::array<float, 4>{0, 1, 128 / 255.f, 1}, "", 0},
      {{{"color", "#zz"}}, std::nullopt, "Invalid hex color", 0},
      {{{"color", "#FFF"}}, std::array<float, 4>{0, 0x0F / 255.f, 1, 1}, "", 0},
      {{{"color", {{"r", 1}}}}, std::array<float, 4>{1, 0, 0, 1}, "", 0},
      {{{"color", {0.5}}}, std::array<float, 4>{0.5f, 0, 0, 1}, "", 0},
      {{{"color", true}}, std::array<float, 4>{0, 0, 0, 1}, "", 0},
      {{{"z", 4e12}}, std::array<float, 4>{0, 0, 0, 1}, "", 2147483647},
      {{{"zIndex", 7}}, std::array<float, 4>{0, 0, 0, 1}, "", 7},
      {{{"points", json::parse(R"([[0,0],[1],["x",2],{"a":1},[5,5]])")}}, std::nullopt,
       "freedraw.stroke requires at least 3 points", 0},
  };
  for (const Case& c : cases) {
    // A fresh board for each case, so the check for absent geometry after a failed read can't be
    // upset by an earlier case.
    BrushBoard b;
    auto r = b.read(c.input);
    if (!c.color) {
      ASSERT_FALSE(r) << c.input.dump();
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_FALSE(b.world.has<FreedrawGeometry>(b.e));
      continue;
    }
    ASSERT_TRUE(r) << c.input.dump();
    EXPECT_EQ(b.g().color, *c.color) << c.input.dump();
    EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, c.z) << c.input.dump();
    EXPECT_EQ(*b.world.get<core::BoundingBox>(b.e), (core::BoundingBox{0, 0, 10, 10}));
  }
}

TEST(FreedrawFactory, SetKeepsPlacementAndRoundTrips) {
  BrushBoard b;
  ASSERT_TRUE(b.read({{"color", {{"r", 0.25}, {"g", 0.5}, {"b", 1}, {"a", 1}}}}));
  *b.world.get_mut<core::Transform>(b.e) = core::Transform{30, 40, 1, 1, 0, 0};
  json written = *b.factory().to_json(b.world, b.e);
  // The colour went in as an object and comes out as an array. Its channels are exact in binary,
  // so float and double compare equal.
  EXPECT_EQ(written["color"], (json{0.25, 0.5, 1.0, 1.0}));
  EXPECT_EQ(written["zIndex"], 0);
  written["color"] = {1, 0, 0, 1};
  ASSERT_TRUE(b.factory().set_from_json(b.world, b.e, written));
  EXPECT_EQ(b.world.get<core::Transform>(b.e)->x, 30);
  // The points stay local: the move to (30, 40) is not folded into them, nor undone by the set.
  EXPECT_EQ(b.g().points, (std::vector<LinePoint>{{0, 0}, {10, 0}, {0, 10}}));
}

TEST(FreedrawDescriptor, ColourPropertyAndPatch) {
  BrushBoard b;
  ASSERT_TRUE(b.read({{"color", {0.2, 0.4, 0.6, 0.5}}}));
  auto d = plugin_freedraw::make_descriptor();
  // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, which is 33, 66 and 99 in hex. The alpha of
  // 0.5 does not show in the property.
  EXPECT_EQ(*d->element_props(b.world, b.e), (json{{"freedraw", {{"color", "#336699"}}}}));
  const std::array<core::Entity, 1> list{b.e};
  d->apply_props(b.world, list, json{{"freedraw", {{"color", "#abc"}}}});
  // Unlike the reader, the patch doubles each of three digits, so "#abc" is AA BB CC. The stroke's
  // own alpha is kept.
  EXPECT_EQ(b.g().color, (std::array<float, 4>{0xAA / 255.f, 0xBB / 255.f, 0xCC / 255.f, 0.5f}));
  d->apply_props(b.world, list, json{{"color", "#11223344"}});
  // The patch also takes the colour at the top level. The 44 is ignored, and alpha stays 0.5.
  EXPECT_EQ(b.g().color, (std::array<float, 4>{0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0.5f}));
  // Seven digits change no colour but the box is recomputed.
  *b.world.get_mut<core::BoundingBox>(b.e) = core::BoundingBox{};
  d->apply_props(b.world, list, json{{"color", "#1234567"}});
  EXPECT_EQ(b.g().color, (std::array<float, 4>{0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0.5f}));
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.e), (core::BoundingBox{0, 0, 10, 10}));
}

TEST(FreedrawHit, OutlineAndTolerance) {
  const std::vector<LinePoint> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // Two nested squares wound alike: the band between them is inside, the middle even.
  std::vector<LinePoint> twice = square;
  // The path steps in from (0, 0) to (30, 30), goes round the inner square and returns the same
  // way, so the two bridge edges cancel out when crossings are counted.
  for (const LinePoint& p : std::vector<LinePoint>{{0, 0}, {30, 30}, {70, 30}, {70, 70}, {30, 70}, {30, 30}, {0, 0}}) twice.push_back(p);
  struct Case {
    const std::vector<LinePoint>* outline;
    LinePoint q;
    float zoom;
    bool hit;
  };
  // The tolerance grows when zoomed out: 9.9 units outside the edge hits at zoom 0.5 but misses at
  // zoom 1. It does not shrink to nothing when zoomed in, as 5 units still hit at zoom 100. In the
  // nested outline (50, 50) is 20 units from the nearest edge and misses, while (50, 34) lies in
  // the same hole but only 4 units from one.
  const std::vector<Case> cases{
      {&square, {100, 50}, 1, true},   {&square, {105, 50}, 1, true},  {&square, {105, 50}, 100, true},
      {&square, {109.9f, 50}, 0.5f, true}, {&square, {109.9f, 50}, 1, false}, {&square, {50, 50}, 1, true},
      {&twice, {50, 50}, 1, false},    {&twice, {15, 50}, 1, true},    {&twice, {50, 34}, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin_freedraw::outline_hit(*c.outline, c.q, c.zoom), c.hit) << c.q.first << "," << c.q.second << " @" << c.zoom;
  }
}

}  // namespace
