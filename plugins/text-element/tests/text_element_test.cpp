/*
 * Turns text element JSON into components on an entity and checks the results, then checks the
 * geometry derived from a transform and a local box. The JSON tests mostly go through Read, which
 * pairs one world with one entity; table cases build a new Read so no component is left over from
 * the case before. The geometry tests call a behaviour directly with plain values, except the
 * entries test, which picks the behaviour from the components an entity carries. The local box
 * comes from the JSON step, but these geometry tests supply their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/text_element.hpp"

namespace tarvel::plugin_text_element {
namespace {

using nlohmann::json;

struct Read {
  core::World world;
  // Declared after the world because members are initialised in order and this one spawns from it.
  core::Entity e = world.spawn_empty_entity();
  // The reference points into this object's world, so the Read must outlive it.
  const TextContent& read(const json& j) {
    auto r = text_content_from_json(world, e, j);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug_string());
    return *world.get<TextContent>(e);
  }
};

TEST(TextContentJson, EmptyObjectGivesTheDefaults) {
  Read r;
  const auto& c = r.read(json::object());
  EXPECT_EQ(c, text_content_new("", 24.0f));
  EXPECT_EQ(c.font_family, "roboto");
  // Empty text has no width but keeps its height: 0.8 of the size above the baseline and 0.3
  // below.
  EXPECT_EQ(*r.world.get<core::BoundingBox>(r.e), (core::BoundingBox{0, -0.8f * 24.0f, 0, 0.3f * 24.0f}))
      << "(0, -19.2, 0, 7.2)";
  EXPECT_EQ(*r.world.get<core::ZIndex>(r.e), (core::ZIndex{1, core::kNormalLayer}));
}

TEST(TextContentJson, Colours) {
  struct Case {
    json value;
    std::array<float, 4> rgba;
  };
  // The digits are read as one hex number whose low 24 bits are red, green and blue. So "#fff" is
  // 0x000fff, giving 0, 15, 255, and "#aabbccdd" loses its leading aa. Text that is no hex number,
  // a bare "#" or a JSON number gives opaque black.
  const Case cases[] = {
      {"#ff8000", {1, 128 / 255.0f, 0, 1}}, {"##ff8000", {1, 128 / 255.0f, 0, 1}}, {"ff8000", {1, 128 / 255.0f, 0, 1}},
      {"#fff", {0, 15 / 255.0f, 1, 1}},     {"red", {0, 0, 0, 1}},                 {"#aabbccdd", {0xbb / 255.0f, 0xcc / 255.0f, 0xdd / 255.0f, 1}},
      {5, {0, 0, 0, 1}},                    {"#", {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    Read r;
    EXPECT_EQ(r.read({{"color", c.value}}).color, c.rgba) << c.value.dump();
  }
}

TEST(TextContentJson, LineHeightAndZ) {
  // The spacing is (lineHeight - 1) × fontSize with lineHeight held to 0.8 .. 3: 0.5 gives (0.8 -
  // 1) × 20 = -4 and 5 gives (3 - 1) × 20 = 40. A string counts as absent.
  const std::pair<json, float> spacing[] = {{0.5, -4.0f}, {5, 40.0f}, {1, 0.0f}, {"2", 0.0f}};
  for (const auto& [l, expected] : spacing) {
    Read r;
    EXPECT_FLOAT_EQ(r.read({{"lineHeight", l}, {"fontSize", 20}}).line_spacing, expected) << l.dump();
  }
  // Fractions are cut toward zero, values past 32 bits stop at the largest integer, and "z" counts
  // only when "zIndex" is absent. A string falls back to 1.
  const std::pair<json, std::int32_t> zs[] = {{{{"zIndex", 2.9}}, 2},       {{{"zIndex", -7.5}}, -7},
                                              {{{"z", 4}}, 4},              {{{"zIndex", "3"}}, 1},
                                              {{{"zIndex", 1e12}}, 2147483647}, {{{"zIndex", 3}, {"z", 9}}, 3}};
  for (const auto& [j, z] : zs) {
    Read r;
    r.read(j);
    EXPECT_EQ(r.world.get<core::ZIndex>(r.e)->z, z) << j.dump();
  }
}

TEST(TextContentJson, BoxCountsBytesAndExistingZIndexMovesToTheNormalLayer) {
  Read r;
  ASSERT_TRUE(r.world.insert(r.e, core::ZIndex{5, core::kBackLayer}));
  // Ten two-byte letters make 20 bytes, and 20 × 10 × 0.6 = 120. The z value equals the one
  // already there, so only the layer can change.
  r.read({{"text", "éééééééééé"}, {"fontSize", 10}, {"zIndex", 5}, {"bold", true}, {"italic", 1}});
  EXPECT_FLOAT_EQ(r.world.get<core::BoundingBox>(r.e)->max_x, 120.0f);
  EXPECT_EQ(*r.world.get<core::ZIndex>(r.e), (core::ZIndex{5, core::kNormalLayer}));
  EXPECT_TRUE(r.world.get<TextContent>(r.e)->bold);
  EXPECT_FALSE(r.world.get<TextContent>(r.e)->italic) << "1 is no boolean";
}

TEST(TextContentJson, DespawnedEntityFailsWithTheWorldsError) {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(world.world_despawn(e));
  auto r = text_content_from_json(world, e, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "entity not found");
}

TEST(TextContentFactory, Slots) {
  auto f = make_text_content_factory();
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  EXPECT_EQ(f->component_key(), "text-element.content");
  EXPECT_EQ(f->storage_mode(), 1);
  EXPECT_EQ(f->apply_order(), 10);
  EXPECT_EQ(f->remove(world, e).error().text, "remove not supported");
  // Replacing through set_from_json is refused with the same text as remove; insert_from_json is
  // the way in.
  EXPECT_EQ(f->set_from_json(world, e, json::object()).error().text, "remove not supported");
  ASSERT_TRUE(f->insert_from_json(world, e, {{"text", "hi"}}));
  EXPECT_EQ(f->to_json(world, e), std::nullopt);
}

// The tolerance absorbs the rounding of a float quarter turn, whose cosine is not exactly zero.
void expect_rect(const core::Rect& r, core::Rect expected, const char* what) {
  EXPECT_NEAR(r.min_x, expected.min_x, 1e-3) << what;
  EXPECT_NEAR(r.min_y, expected.min_y, 1e-3) << what;
  EXPECT_NEAR(r.max_x, expected.max_x, 1e-3) << what;
  EXPECT_NEAR(r.max_y, expected.max_y, 1e-3) << what;
}

TEST(TextElementBehavior, WorldBoundsUseTheVerticalScaleUnlessBothAreKept) {
  const core::BoundingBox box{0, -10, 100, 5};
  const TextElementBehavior vertical, both(true);
  // Both axes use scale 2: x runs 10 .. 10 + 100 × 2, y runs 20 - 10 × 2 .. 20 + 5 × 2. Turning by
  // 0.0005 would move the top by about 0.05, well over the tolerance, so the case does show that
  // the angle is dropped.
  expect_rect(vertical.world_bounds({10, 20, 3, 2, 0.0005f}, box), {10, 0, 210, 30}, "tiny rotation ignored");
  // Half extents 100 and 15 swap about the centre (110, 15).
  expect_rect(vertical.world_bounds({10, 20, 3, 2, std::numbers::pi_v<float> / 2}, box), {95, -85, 125, 115},
              "quarter turn about the centre");
  expect_rect(both.world_bounds({10, 20, 3, 2, 0}, box), {10, 0, 310, 30}, "both scales");
  EXPECT_EQ(vertical.world_center({10, 20, 3, 2, 1}, box), (core::Vec2{110, 15}));
  // The frame keeps the unturned rectangle and hands the angle over separately.
  const auto frame = vertical.oriented_frame({10, 20, 3, 2, 1}, box);
  EXPECT_EQ(frame.rect, (core::Rect{10, 0, 210, 30}));
  EXPECT_EQ(frame.rotation, 1.0f);
}

TEST(TextElementBehavior, ContainsPoint) {
  const core::BoundingBox box{0, -10, 100, 5};
  const TextElementBehavior b;
  const core::Transform t{10, 20, 3, 2, 0};
  EXPECT_TRUE(b.contains_point({10, 0}, t, box, 1.0f)) << "edges are inside";
  EXPECT_TRUE(b.contains_point({210, 30}, t, box, 1.0f));
  EXPECT_FALSE(b.contains_point({210.5f, 30}, t, box, 1.0f));
  const core::Transform turned{10, 20, 3, 2, std::numbers::pi_v<float> / 2};
  // This point is outside the unturned rectangle and the next one inside it, so both fail if the
  // rotation is ignored.
  EXPECT_TRUE(b.contains_point({110, 110}, turned, box, 1.0f));
  EXPECT_FALSE(b.contains_point({200, 15}, turned, box, 1.0f));
}

TEST(TextElementBehavior, EntriesPreferTheTwoScaleBehaviour) {
  core::World world;
  core::Entity plain = world.spawn_empty_entity(), kept = world.spawn_empty_entity(), other = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(plain, text_content_new("a", 10)));
  ASSERT_TRUE(world.insert(kept, text_content_new("a", 10)));
  // This entity matches both behaviours, so the order of the entries decides which one it gets.
  ASSERT_TRUE(world.insert(kept, PreserveNonUniformTextScale{}));
  for (auto e : {plain, kept}) {
    ASSERT_TRUE(world.insert(e, core::BoundingBox{0, 0, 10, 10}));
    ASSERT_TRUE(world.insert(e, core::Transform{0, 0, 3, 1, 0}));
  }
  const auto entries = text_element_behavior_entries();
  EXPECT_EQ(core::element_world_bounds(entries, world, plain), (core::Rect{0, 0, 10, 10}));
  EXPECT_EQ(core::element_world_bounds(entries, world, kept), (core::Rect{0, 0, 30, 10}));
  EXPECT_EQ(core::find_element_behavior(entries, world, other), nullptr);
}

TEST(TextElementBehavior, PickValue) {
  EXPECT_EQ(text_element_pick_value(3, 2, true, false), 2);
  // NaN equals nothing, itself included, so these two checks fail if it is passed through.
  EXPECT_EQ(text_element_pick_value(NAN, 2, true, false), 2);
  EXPECT_EQ(text_element_pick_value(3, NAN, true, false), 3);
  EXPECT_EQ(text_element_pick_value(3, 2, false, true), 3);
  EXPECT_EQ(text_element_pick_value(3, 2, false, false), 2);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
