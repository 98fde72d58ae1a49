// Reading the shape-element components from JSON, the Fill's written form and
// the local boxes and sizes of every Geometry kind.

#include <gtest/gtest.h>

#include <cmath>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_shape_element {
namespace {

using nlohmann::json;

// Each test sends component JSON through the path a loader would use: the type key picks a factory
// from the registry, the factory writes to an entity of the world, and the test reads the
// components back. Registry, world and entity are new for each test, since gtest builds the
// fixture afresh.
class ShapeElementFactories : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factories are moved into the registry, which is where the tests look them up from here
    // on.
    for (auto& f : shape_element_factories()) registry.register_component_factory(std::move(f));
    e = world.spawn_empty_entity();
  }
  // The type must be present and registered: at() throws on a missing key, and the looked-up
  // factory is used without a null check. The result is handed back unjudged, so a test can expect
  // a failure as well as a success.
  core::ApplyResult insert(const json& j) {
    const auto* f = registry.lookup(j.at("type").get<std::string>());
    return f->insert_from_json(world, e, j);
  }
  core::ComponentRegistry registry;
  core::World world;
  // The entity that insert() writes to. The geometry test points it at a new entity for each case.
  core::Entity e;
};

TEST_F(ShapeElementFactories, RegisteredInOrderWithModesAndApplyOrders) {
  std::vector<std::tuple<std::string, std::uint8_t, std::uint16_t>> seen;
  registry.for_each_factory([&](const core::ComponentFactory& f) {
    seen.emplace_back(std::string(f.component_key()), f.storage_mode(), f.apply_order());
  });
  // Comparing whole vectors pins the registration order too, not just the set of keys. Geometry
  // alone has storage mode 1 and apply order 5; the other three share 0 and 10.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, std::uint8_t, std::uint16_t>>{
                      {"shape-element.geometry", 1, 5},
                      {"shape-element.fill", 0, 10},
                      {"shape-element.stroke", 0, 10},
                      {"shape-element.shadow", 0, 10}}));
}

struct GeometryCase {
  const char* json_text;
  Geometry geometry;
  // Minimum x and y, then maximum x and y, centred on the entity's origin: 30 × 100 gives -15,
  // -50, 15, 50.
  core::BoundingBox box;
};

TEST_F(ShapeElementFactories, GeometryKindsSizesAndBoxes) {
  // Missing or unusable numbers fall back one by one: size [30] sets the width and leaves the
  // height at 100, while a size of "x" is passed over for width 20 and the height "tall" again
  // becomes 100. Defaults differ by kind, such as 140 × 80 for arrows. The last document value is
  // half the shorter side in both cases: 20 for 200 × 40, 40 for 80 × 100.
  const std::vector<GeometryCase> cases{
      {R"({"type":"shape-element.geometry"})", Geometry::circle(50), {-50, -50, 50, 50}},
      {R"({"type":"shape-element.geometry","shape":"rect","size":[30]})", Geometry::sized(GeometryKind::Rect, 30, 100), {-15, -50, 15, 50}},
      {R"({"type":"shape-element.geometry","shape":"rect","size":[]})", Geometry::sized(GeometryKind::Rect, 100, 100), {-50, -50, 50, 50}},
      {R"({"type":"shape-element.geometry","shape":"rect","size":"x","width":20,"height":"tall"})", Geometry::sized(GeometryKind::Rect, 20, 100), {-10, -50, 10, 50}},
      {R"({"type":"shape-element.geometry","shape":"roundedRect"})", Geometry::rounded_rect(100, 100, 10), {-50, -50, 50, 50}},
      {R"({"type":"shape-element.geometry","shape":"ellipse","rx":40})", Geometry::ellipse(40, 30), {-40, -30, 40, 30}},
      {R"({"type":"shape-element.geometry","shape":"document","width":200,"height":40})", Geometry::document(200, 40, 20), {-100, -20, 100, 20}},
      {R"({"type":"shape-element.geometry","shape":"document"})", Geometry::document(80, 100, 40), {-40, -50, 40, 50}},
      {R"({"type":"shape-element.geometry","shape":"arrow-left"})", Geometry::sized(GeometryKind::ArrowLeft, 140, 80), {-70, -40, 70, 40}},
      {R"({"type":"shape-element.geometry","shape":"arrow_right"})", Geometry::sized(GeometryKind::ArrowRight, 140, 80), {-70, -40, 70, 40}},
      {R"({"type":"shape-element.geometry","shape":"double-arrow"})", Geometry::sized(GeometryKind::ArrowBoth, 140, 80), {-70, -40, 70, 40}},
      {R"({"type":"shape-element.geometry","shape":"callout"})", Geometry::sized(GeometryKind::SpeechBubble, 160, 100), {-80, -50, 80, 50}},
      {R"({"type":"shape-element.geometry","shape":"database"})", Geometry::sized(GeometryKind::Database, 120, 80), {-60, -40, 60, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    // A new entity keeps the components of the case before from satisfying the checks below.
    e = world.spawn_empty_entity();
    // ASSERT rather than EXPECT, because the next lines dereference what the insert should have
    // stored.
    ASSERT_TRUE(insert(json::parse(c.json_text)).has_value());
    EXPECT_EQ(*world.get<Geometry>(e), c.geometry);
    EXPECT_EQ(*world.get<core::BoundingBox>(e), c.box);
    // The JSON asks for neither clipping nor a z index; reading a geometry brings both along with
    // the box.
    EXPECT_TRUE(world.has<core::ClipChildren>(e));
    EXPECT_EQ(*world.get<core::ZIndex>(e), (core::ZIndex{1, core::kNormalLayer}));
  }
}

TEST_F(ShapeElementFactories, UnknownShapeInsertsNothing) {
  auto r = insert(json{{"type", "shape-element.geometry"}, {"shape", "triangle"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Unknown shape type: triangle");
  // The failure must leave no half-built shape, so the box is checked as well as the geometry.
  EXPECT_FALSE(world.has<Geometry>(e));
  EXPECT_FALSE(world.has<core::BoundingBox>(e));
}

TEST_F(ShapeElementFactories, ZIndexRewrittenOnlyWhenItDiffers) {
  // The same value a geometry without z keys would get, so the read below has nothing to change.
  ASSERT_TRUE(world.insert(e, core::ZIndex{1, core::kNormalLayer}).has_value());
  // Forgets the change made by the insert above; otherwise the check below would find it.
  world.tracker() = {};
  ASSERT_TRUE(insert(json{{"type", "shape-element.geometry"}}).has_value());
  const auto* z_set = world.tracker().tracker_set_for_type(ecs::component_id<core::ZIndex>());
  // No set at all means that no ZIndex change was recorded, which is as good as a set without this
  // entity.
  EXPECT_TRUE(z_set == nullptr || !z_set->contains(e));
  struct ZCase {
    json value;
    std::int32_t z;
  };
  // Fractions are cut towards zero (3.7 to 3, -2.5 to -2) and 1e12 stops at the largest 32-bit
  // value. A zIndex that is present but not a number gives the default 1, even with a usable z
  // beside it; z counts when zIndex is absent. All cases share one entity, so the "5" case must
  // actively bring 2147483647 back to 1.
  for (const auto& c : std::vector<ZCase>{{{{"zIndex", 3.7}}, 3},
                                          {{{"z", -2.5}}, -2},
                                          {{{"zIndex", 1e12}}, 2147483647},
                                          {{{"zIndex", "5"}}, 1},
                                          {{{"zIndex", nullptr}, {"z", 4}}, 1},
                                          {{{"z", 4}}, 4}}) {
    json j = c.value;
    j["type"] = "shape-element.geometry";
    ASSERT_TRUE(insert(j).has_value());
    EXPECT_EQ(world.get<core::ZIndex>(e)->z, c.z) << j.dump();
  }
}

TEST_F(ShapeElementFactories, DeadEntityReportsTheInsert) {
  (void)world.world_despawn(e);
  // The colour is valid, so the error can come from the insert alone and not from reading the
  // JSON.
  auto r = insert(json{{"type", "shape-element.fill"}, {"color", "#FF0000"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Failed to insert fill: EntityNotFound(" + e.debug_string() + ")");
}

TEST_F(ShapeElementFactories, RemovingTheGeometryTakesTheBoxToo) {
  ASSERT_TRUE(insert(json{{"type", "shape-element.geometry"}, {"shape", "rect"}}).has_value());
  // The box came with the geometry's insert, so the geometry's own remove has to take it away
  // again.
  ASSERT_TRUE(registry.lookup(kGeometryKey)->remove(world, e).has_value());
  EXPECT_FALSE(world.has<Geometry>(e));
  EXPECT_FALSE(world.has<core::BoundingBox>(e));
}

struct FillCase {
  const char* json_text;
  // For a solid fill just the colour and the kind are compared; end colour and angle count for
  // gradients.
  Fill fill;
  const char* written;  // nullptr: not checked
};

TEST_F(ShapeElementFactories, FillReadAndWritten) {
  const Color white{1, 1, 1, 1};
  // Opacity 50 becomes alpha 0.5 and is written back as 50, apart from the six-digit colour. An
  // opacity of 50.5 or -3 leaves the gradient's alpha at 1, and so does the 80 at the end of
  // #FF000080. With gradientType "none" the fill is solid and colorStart wins over color.
  const std::vector<FillCase> cases{
      {R"({"type":"shape-element.fill","gradientType":"radial","colorStart":"#FF0000","opacity":50})",
       {{1, 0, 0, 0.5f}, white, 0.0f, kGradientRadial},
       R"({"angle":0.0,"colorEnd":"#FFFFFF","colorStart":"#FF0000","gradientType":"radial","opacity":50,"type":"shape-element.fill"})"},
      {R"({"type":"shape-element.fill","gradientType":"linear","colorStart":"#FF000080","colorEnd":"#0000FF","angle":1.5,"opacity":50.5})",
       {{1, 0, 0, 1}, {0, 0, 1, 1}, 1.5f, kGradientLinear}, nullptr},
      {R"({"type":"shape-element.fill","gradientType":"linear","opacity":-3})", {white, white, 0.0f, kGradientLinear}, nullptr},
      {R"({"type":"shape-element.fill","gradientType":"none","colorStart":"#00FF00","color":"#FF0000"})",
       Fill::solid({0, 1, 0, 1}), R"({"color":"#00FF00","type":"shape-element.fill"})"},
      {R"({"type":"shape-element.fill","color":"#7F7F7F"})", Fill::solid({127 / 255.0f, 127 / 255.0f, 127 / 255.0f, 1}),
       R"({"color":"#7F7F7F","type":"shape-element.fill"})"},
      {R"({"type":"shape-element.fill"})", Fill::solid(white), R"({"color":"#FFFFFF","type":"shape-element.fill"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    ASSERT_TRUE(insert(json::parse(c.json_text)).has_value());
    const Fill& got = *world.get<Fill>(e);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.color[i], c.fill.color[i], 1e-6);
    EXPECT_EQ(got.kind, c.fill.kind);
    if (got.kind != kFillSolid) {
      EXPECT_EQ(got.end_color, c.fill.end_color);
      EXPECT_FLOAT_EQ(got.angle, c.fill.angle);
    }
    if (c.written) {
      // The strings match byte for byte because nlohmann::json keeps object keys sorted, whatever
      // order the writer sets them in.
      EXPECT_EQ(registry.lookup(kFillKey)->to_json(world, e)->dump(), c.written);
      EXPECT_EQ(registry.lookup(kFillKey)->to_element_json(world, e)->dump(), c.written);
    }
  }
  // 0.5 · 255 is 127.5 and is written as 7F, which is 127: channels are cut down, not rounded up
  // to 80.
  EXPECT_EQ(fill_to_json(Fill::solid({0.5f, 0.5f, 0.5f, 1.0f})).at("color"), "#7F7F7F");
}

TEST_F(ShapeElementFactories, RejectedColourFailsTheRead) {
  for (const char* key : {"shape-element.fill", "shape-element.stroke", "shape-element.shadow"}) {
    auto r = insert(json{{"type", key}, {"color", "#12"}});
    ASSERT_FALSE(r.has_value()) << key;
    // All three readers pass the colour error on unchanged, without a prefix like the "Failed to
    // insert fill" of a failed insert.
    EXPECT_EQ(r.error().text, "Invalid hex color length: #12 (expected RRGGBB or RRGGBBAA)") << key;
  }
  EXPECT_FALSE(world.has<Fill>(e));
  EXPECT_FALSE(world.has<Stroke>(e));
}

TEST_F(ShapeElementFactories, StrokeAndShadowDefaults) {
  ASSERT_TRUE(insert(json{{"type", "shape-element.stroke"}}).has_value());
  EXPECT_EQ(*world.get<Stroke>(e), (Stroke{{1, 1, 1, 1}, 1.0f}));
  ASSERT_TRUE(insert(json{{"type", "shape-element.shadow"}, {"offsetY", 2}, {"blurRadius", "x"}}).has_value());
  // The offset that is given is kept, the absent numbers are 0, and a blurRadius that is not a
  // number also counts as 0.
  EXPECT_EQ(*world.get<Shadow>(e), (Shadow{{1, 1, 1, 1}, 0, 2, 0, 0, 0}));
  // Both components are on the entity here, so the empty results show that these factories write
  // no JSON, unlike the fill's.
  EXPECT_FALSE(registry.lookup(kStrokeKey)->to_json(world, e).has_value());
  EXPECT_FALSE(registry.lookup(kShadowKey)->to_json(world, e).has_value());
}

// Bounds are the extent of the outline itself, while size is the width and height the shape
// reports, so the two can differ.
struct BoundsCase {
  Geometry geometry;
  LocalBox bounds;
  std::array<float, 2> size;
};

TEST(ShapeGeometryBounds, EveryKind) {
  const float s = 47.552826f;  // 50 · cos(18°)
  // The other figures also come from a radius of 50: 40.450851 is 50 · cos(36°), 43.30127 is 50 ·
  // sin(60°) and 46.193977 is 50 · cos(22.5°). The cloud reaches past its 100 × 100, and its size
  // is twice the farthest reach on each axis: 2 · 56.5 = 113 and 2 · 43 = 86. A zero or negative
  // width empties the bounds but stays in the size as given.
  const std::vector<BoundsCase> cases{
      {Geometry::circle(20), {-20, -20, 20, 20}, {40, 40}},
      {Geometry::ellipse(30, 10), {-30, -10, 30, 10}, {60, 20}},
      {Geometry::sized(GeometryKind::Rect, 100, 60), {-50, -30, 50, 30}, {100, 60}},
      {Geometry::sized(GeometryKind::Star, 100, 100), {-s, -50, s, 40.450851f}, {100, 100}},
      {Geometry::sized(GeometryKind::Cloud, 100, 100), {-56, -43, 56.5f, 38.5f}, {113, 86}},
      {Geometry::sized(GeometryKind::Pentagon, 100, 100), {-s, -50, s, 40.450851f}, {100, 100}},
      {Geometry::sized(GeometryKind::Hexagon, 100, 100), {-50, -43.30127f, 50, 43.30127f}, {100, 100}},
      {Geometry::sized(GeometryKind::Octagon, 100, 100), {-46.193977f, -46.193977f, 46.193977f, 46.193977f}, {100, 100}},
      {Geometry::sized(GeometryKind::Hexagon, -10, 100), {0, 0, 0, 0}, {-10, 100}},
      {Geometry::sized(GeometryKind::Star, 0, 100), {0, 0, 0, 0}, {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.geometry.kind));
    const LocalBox got = shape_geometry_bounds(c.geometry);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.bounds[i], 1e-3) << i;
    EXPECT_EQ(shape_element_geometry_size(c.geometry), c.size);
  }
}

TEST(ShapeElementBehavior, EntryAppendedAndMatchesLiveGeometries) {
  scene::PluginSet set = scene::plugin_set_new();
  // An entry that matches nothing, put in first, shows that registering appends to the list and
  // that the search goes on past a refusal.
  core::ElementBehaviorEntry first{[](const core::World&, core::Entity) { return false; },
                                   std::make_shared<const core::ElementBehavior>()};
  set.element_behaviors.push_back(first);
  register_shape_element_behaviors(set);
  ASSERT_EQ(set.element_behaviors.size(), 2u);
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  EXPECT_EQ(core::find_element_behavior(set.element_behaviors, world, e), nullptr);
  ASSERT_TRUE(world.insert(e, Geometry::circle(5)).has_value());
  EXPECT_EQ(core::find_element_behavior(set.element_behaviors, world, e), set.element_behaviors[1].behavior.get());
  (void)world.world_despawn(e);
  // The handle outlives its entity, and a stale one must not count as a shape.
  EXPECT_FALSE(is_shape_element_entity(world, e));
}

}  // namespace
}  // namespace tarvel::plugin_shape_element
