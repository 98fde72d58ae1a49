// The "image.source" component through the plugin set's registry: reading, writing back,
// shifting, removal, and the descriptor's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/lib.hpp"
#include "tarvel/plugins/image-element/register.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_image_element {
namespace {

using nlohmann::json;

// One image entity in a world of its own. Members are initialised in the order written, and that
// order matters: e needs world, and factory refers into the registry held by set, so set must come
// first and stay in place.
struct Board {
  scene::PluginSet set = [] {
    scene::PluginSet s = scene::plugin_set_new();
    register_image_element(s, scene::Tools::without);
    return s;
  }();
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  const core::ComponentFactory& factory = *set.components.lookup("image.source");

  // Takes its own copy of j, so stamping the type leaves the caller's case untouched for later
  // messages.
  core::ApplyResult read(json j) {
    j["type"] = "image.source";
    return factory.insert_from_json(world, e, j);
  }
  // Dereferences without a check, as does transform(): call them after a read that succeeded or
  // after inserting the component by hand.
  const ImageSource& source() const { return *world.get<ImageSource>(e); }
  const core::Transform& transform() const { return *world.get<core::Transform>(e); }
};

// The default 100 × 100 extent is centred on the entity's origin, which gives the box from -50 to
// 50 on both axes.
TEST(ImageSourceReading, OnlyAnEmptyUrlGivesTheDefaultImage) {
  Board b;
  ASSERT_TRUE(b.read({{"url", ""}}));
  EXPECT_EQ(b.source(), (ImageSource{"", "", "", 100, 100, 0}));
  EXPECT_EQ(b.transform(), core::Transform{});
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.e), (core::BoundingBox{-50, -50, 50, 50}));
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.e), (core::ZIndex{0, core::kNormalLayer}));
  EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "image");
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_EQ(b.set.components.element_type_component("image"), "image.source");
}

// Width and height count as a pair: 300 without a height, or "300" beside 20, falls back to 100 ×
// 100. A size array is read per element, so [640] gives 640 × 100. A position array wins over x
// and y even when short, so [5] gives (5, 0), while the position object holding just x gives way
// to them. Zero, negative and huge extents are kept as they are. A zIndex keeps its low 32 bits:
// 4294967297 is 2^32 + 1 and gives 1, and the largest 64-bit value gives -1; 2.5 is no integer and
// gives 0.
TEST(ImageSourceReading, SizePositionAndStacking) {
  struct Case {
    json object;
    float w, h, x, y;
    std::int32_t z;
  } cases[] = {
      {{{"url", "u"}, {"width", 300}}, 100, 100, 0, 0, 0},
      {{{"url", "u"}, {"size", {640}}}, 640, 100, 0, 0, 0},
      {{{"url", "u"}, {"size", json::array()}}, 100, 100, 0, 0, 0},
      {{{"url", "u"}, {"size", {{"width", 640}, {"height", 480}}}}, 640, 480, 0, 0, 0},
      {{{"url", "u"}, {"size", {{"width", 640}}}}, 100, 100, 0, 0, 0},
      {{{"url", "u"}, {"width", 0}, {"height", 0}}, 0, 0, 0, 0, 0},
      {{{"url", "u"}, {"width", 1e30}, {"height", -1e30}}, 1e30f, -1e30f, 0, 0, 0},
      {{{"url", "u"}, {"width", "300"}, {"height", 20}}, 100, 100, 0, 0, 0},
      {{{"url", "u"}, {"position", {5}}, {"x", 1}, {"y", 2}}, 100, 100, 5, 0, 0},
      {{{"url", "u"}, {"position", {{"x", 7}}}, {"x", 1}, {"y", 2}}, 100, 100, 1, 2, 0},
      {{{"url", "u"}, {"zIndex", 2.5}}, 100, 100, 0, 0, 0},
      {{{"url", "u"}, {"zIndex", -3}}, 100, 100, 0, 0, -3},
      {{{"url", "u"}, {"zIndex", 4294967297ull}}, 100, 100, 0, 0, 1},
      {{{"url", "u"}, {"zIndex", 9223372036854775807ll}}, 100, 100, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // A fresh board per case, because reading into an entity that already has a Transform keeps
    // the old position.
    Board b;
    ASSERT_TRUE(b.read(c.object)) << c.object.dump();
    EXPECT_EQ(b.source().width, c.w) << c.object.dump();
    EXPECT_EQ(b.source().height, c.h) << c.object.dump();
    EXPECT_EQ(b.transform().x, c.x) << c.object.dump();
    EXPECT_EQ(b.transform().y, c.y) << c.object.dump();
    EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, c.z) << c.object.dump();
  }
}

TEST(ImageSourceReading, MissingUrlAndDeadEntitiesFail) {
  for (const json& url : {json(42), json(nullptr), json::array()}) {
    Board b;
    json j{{"width", 10}, {"height", 10}};
    // The null case stands for a document without the key; the number and the array are urls of
    // the wrong type.
    if (!url.is_null()) j["url"] = url;
    const auto r = b.read(j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Missing image url");
    // A refused read must leave nothing half built on the entity.
    EXPECT_FALSE(b.world.has<core::Transform>(b.e));
    EXPECT_FALSE(b.world.has<ImageSource>(b.e));
  }
  Board b;
  // The url is valid here, so the failure comes from the despawned entity, and the message names
  // the insert that hit it.
  ASSERT_TRUE(b.world.world_despawn(b.e).has_value());
  const auto r = b.read({{"url", "u"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert transform: ")) << r.error().text;
}

// A peer can write NaN and infinities into the document; a reader takes them as missing.
TEST(ImageSourceReading, NonFiniteNumbersCountAsMissing) {
  // A NaN width breaks the pair, so the width is the default 100 despite the given height. Scale
  // is repaired per element instead: [inf, 2] becomes 1 and 2.
  Board b;
  const double inf = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(b.read({{"url", "u"}, {"width", std::nan("")}, {"height", 10}, {"x", inf}, {"y", -inf},
                      {"rotation", std::nan("")}, {"scale", {inf, 2}}}));
  EXPECT_EQ(b.source().width, 100.0f);
  EXPECT_EQ(b.transform(), (core::Transform{0, 0, 1, 2, 0, 0}));
}

// Reading fills in what the entity lacks: x, y and rotation in the JSON lose to the Transform
// already there, and the type stays "flip-card". This entity also gets no ElementMarker, unlike
// the bare one in the default-image test.
TEST(ImageSourceReading, ExistingTransformParentAndTypeAreKept) {
  Board b;
  (void)b.world.insert(b.e, core::Transform{7, 8, 2, 2, 0.5f, 0});
  (void)b.world.insert(b.e, core::Parent{b.world.spawn_empty_entity()});
  (void)b.world.insert(b.e, core::EntityType{"flip-card"});
  ASSERT_TRUE(b.read({{"url", "u"}, {"x", 1}, {"y", 2}, {"rotation", 3}}));
  EXPECT_EQ(b.transform(), (core::Transform{7, 8, 2, 2, 0.5f, 0}));
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "flip-card");
}

TEST(ImageSourceWriting, WritesBackWhatItReads) {
  // Fractions such as 1.5 and 0.25 are exact in a float, so the written doubles can be compared
  // for equality.
  Board b;
  ASSERT_TRUE(b.read({{"url", "https://x/a.png"}, {"object_key", "k"}, {"filename", "a.png"}, {"width", 640},
                      {"height", 480}, {"x", 1.5}, {"y", -2}, {"rotation", 0.25}, {"scale", {2, 3}}, {"zIndex", 7}}));
  const auto written = b.factory.to_element_json(b.world, b.e);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (json{{"type", "image.source"}, {"url", "https://x/a.png"}, {"object_key", "k"},
                            {"filename", "a.png"}, {"width", 640.0}, {"height", 480.0}, {"x", 1.5}, {"y", -2.0},
                            {"rotation", 0.25}, {"scale", {2.0, 3.0}}, {"zIndex", 7}}));
  // The second read needs an entity without a Transform; on the first board the old one would be
  // kept and the comparison would prove nothing.
  Board again;
  ASSERT_TRUE(again.read(*written));
  EXPECT_EQ(again.source(), b.source());
  EXPECT_EQ(again.transform(), b.transform());
  EXPECT_EQ(*again.world.get<core::ZIndex>(again.e), *b.world.get<core::ZIndex>(b.e));

  // A set without "zIndex" resets it, and the stacking value is then not written.
  ASSERT_TRUE(b.factory.set_from_json(b.world, b.e, json{{"type", "image.source"}, {"url", "u"}}));
  // The 7 from the first read is gone: set_from_json replaces state that insert_from_json would
  // have kept, as the missing rotation below shows for the Transform.
  EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, 0);
  const auto plain = b.factory.to_json(b.world, b.e);
  EXPECT_FALSE(plain->contains("zIndex"));
  // A change places the image by its own fields again, unturned here.
  EXPECT_FALSE(plain->contains("rotation"));

  // Rotation and scale are left out at their defaults, but x and y are written even when 0.
  Board fresh;
  ASSERT_TRUE(fresh.read({{"url", "u"}}));
  const auto defaults = fresh.factory.to_json(fresh.world, fresh.e);
  EXPECT_FALSE(defaults->contains("rotation"));
  EXPECT_FALSE(defaults->contains("scale"));
  EXPECT_TRUE(defaults->contains("x") && defaults->contains("y"));
}

// The ImageSource is inserted directly, past the reader, so the entity has no Transform. That is
// enough to deny it JSON, yet its props can still be read and the plugin still counts it as its
// own.
TEST(ImageSourceWriting, WithoutTransformNoJsonButProps) {
  Board b;
  (void)b.world.insert(b.e, ImageSource{"u", "k", "f.png", 1, 1, 0});
  EXPECT_FALSE(b.factory.to_json(b.world, b.e));
  EXPECT_EQ(image_element_props(b.world, b.e), (json{{"url", "u"}, {"object_key", "k"}, {"filename", "f.png"}}));
  // An entity without an ImageSource yields no props at all, not an object with empty strings.
  EXPECT_FALSE(image_element_props(b.world, b.world.spawn_empty_entity()));
  EXPECT_TRUE(scene::plugin_by_id(b.set.plugins, kPluginId)->owns_entity(b.world, b.e));
}

// The shift is (10, -5): x 1 becomes 11, y 2 becomes -3, and position [3, 4] becomes [13, -1]. A
// string coordinate, a position with a single element and a document that is not an object pass
// through unchanged.
TEST(ImageSourceShifting, MovesNumbersOnly) {
  Board b;
  struct Case {
    json in, out;
  } cases[] = {
      {{{"x", 1}, {"y", 2}, {"position", {3, 4}}}, {{"x", 11.0}, {"y", -3.0}, {"position", {13.0, -1.0}}}},
      {{{"x", "1"}, {"position", {3}}}, {{"x", "1"}, {"position", {3}}}},
      {json::array({1, 2}), json::array({1, 2})},
  };
  // Taken by non-const reference because normalize_json edits its argument in place.
  for (Case& c : cases) {
    b.factory.normalize_json(c.in, 10.0f, -5.0f);
    EXPECT_EQ(c.in, c.out);
  }
}

// Removal takes off the picture, its placement and the ElementMarker. EntityType and
// ImagePreloadOnly outlive it, so code that removes an image must not expect a bare entity.
TEST(ImageSourceRemoval, KeepsTypeAndPreloadMarker) {
  Board b;
  ASSERT_TRUE(b.read({{"url", "u"}}));
  (void)b.world.insert(b.e, ImagePreloadOnly{});
  ASSERT_TRUE(b.factory.remove(b.world, b.e));
  EXPECT_FALSE(b.world.has<ImageSource>(b.e));
  EXPECT_FALSE(b.world.has<core::Transform>(b.e));
  EXPECT_FALSE(b.world.has<core::BoundingBox>(b.e));
  EXPECT_FALSE(b.world.has<core::ZIndex>(b.e));
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_TRUE(b.world.has<core::EntityType>(b.e));
  EXPECT_TRUE(b.world.has<ImagePreloadOnly>(b.e));
  // Removing from an entity that never held an image also reports success, so callers need not
  // test for one first.
  EXPECT_TRUE(b.factory.remove(b.world, b.world.spawn_empty_entity()));
}

}  // namespace
}  // namespace tarvel::plugin_image_element
