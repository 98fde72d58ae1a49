// The audio card's reader, writer, removal, selection properties and behaviours.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/factory.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;

struct Card : ::testing::Test {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  // This dereferences without a check, so the entity must hold an AudioSource, as it does after a
  // successful read.
  const AudioSource& source() { return *world.get<AudioSource>(e); }
};

TEST_F(Card, SizesComeInPairsOrBothDefault) {
  struct Row {
    json map;
    float w, h;
  };
  // The size is taken only if both numbers are usable; one missing or bad side sends both to 300
  // by 102. Negative and zero sizes pass with their sign.
  const Row rows[] = {
      {{{"url", "u"}, {"width", 640}}, 300, 102},
      {{{"url", "u"}, {"width", 640}, {"height", 200}}, 640, 200},
      {{{"url", "u"}, {"width", "wide"}, {"height", 200}}, 300, 102},
      // Not finite as a 32-bit float: no number, so the pair's defaults.
      {{{"url", "u"}, {"width", 1e39}, {"height", 200}}, 300, 102},
      {{{"url", "u"}, {"width", -300}, {"height", 0}}, -300, 0},
      // Past the element side: clamped to it.
      {{{"url", "u"}, {"width", 1e38}, {"height", -3e38}}, core::kMaxElementSide, -core::kMaxElementSide},
  };
  for (const Row& row : rows) {
    core::World w;
    const core::Entity c = w.spawn_empty_entity();
    ASSERT_TRUE(read_audio_card(w, c, row.map)) << row.map;
    EXPECT_EQ(w.get<AudioSource>(c)->width, row.w) << row.map;
    EXPECT_EQ(w.get<AudioSource>(c)->height, row.h) << row.map;
    // The box is half the size to each side of the origin with the sign kept, so a width of -300
    // gives a min_x of 150 and a max_x of -150.
    EXPECT_EQ(*w.get<core::BoundingBox>(c), (core::BoundingBox{-row.w / 2, -row.h / 2, row.w / 2, row.h / 2}));
  }
}

TEST_F(Card, AUrlThatIsNoStringFailsAndChangesNothing) {
  // A url of the wrong type, a missing url and a map that is no object all fail with the same
  // text. The entity must have gained no component by then.
  for (const json& map : {json{{"url", 7}}, json{{"filename", "a.mp3"}}, json::array()}) {
    const auto r = read_audio_card(world, e, map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Missing audio url");
    EXPECT_FALSE(world.has<core::Transform>(e));
    EXPECT_FALSE(world.has<AudioSource>(e));
  }
  // An empty url is still a string, so the read succeeds.
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", ""}, {"objectKey", "k"}, {"fileName", "f"}}));
  EXPECT_EQ(source().url, "");
  EXPECT_EQ(source().object_key, "");  // no camelCase alternatives
  EXPECT_EQ(source().filename, "");
}

TEST_F(Card, PlacementAndStackingKeys) {
  // The position array wins over x and y as a whole: its missing second number becomes 0 and does
  // not fall back to the y of 60. A scale of 0 is kept and not replaced by a default.
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", "u"}, {"position", {10}}, {"x", 50}, {"y", 60},
                                            {"scale", {0, 0}}, {"zIndex", 3}}));
  const auto& t = *world.get<core::Transform>(e);
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.scale_x, 0);
  EXPECT_EQ(*world.get<core::ZIndex>(e), (core::ZIndex{3, core::kNormalLayer}));
  EXPECT_TRUE(world.has<core::ElementMarker>(e));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "audio");
  struct Row {
    json z;
    std::int32_t want;
  };
  // Only integers count as a z, so 3.0 and "3" both give 0. A larger integer keeps its low 32
  // bits: 4294967297 is 2^32 + 1 and becomes 1.
  for (const Row& row : {Row{3.0, 0}, Row{"3", 0}, Row{2147483647, 2147483647}, Row{-2147483647, -2147483647},
                         Row{4294967297LL, 1}, Row{nullptr, 0}}) {
    json map{{"url", "u"}, {"x", 99}};
    // A null row means that the key is left out, not that a null is read.
    if (!row.z.is_null()) map["zIndex"] = row.z;
    ASSERT_TRUE(read_audio_card(world, e, map));
    EXPECT_EQ(world.get<core::ZIndex>(e)->z, row.want) << row.z;
    EXPECT_EQ(world.get<core::Transform>(e)->x, 10) << "a second read never moves the card";
  }
  const core::Entity child = world.spawn_empty_entity();
  // An entity that already has a parent is read as a part of something else: it gets no element
  // marker, and the type it has stays.
  ASSERT_TRUE(world.insert(child, core::Parent{e}));
  ASSERT_TRUE(world.insert(child, core::EntityType{"mine"}));
  // Position entries that are no numbers count as 0.
  ASSERT_TRUE(read_audio_card(world, child, json{{"url", "u"}, {"position", {"a", nullptr}}}));
  EXPECT_FALSE(world.has<core::ElementMarker>(child));
  EXPECT_EQ(world.get<core::EntityType>(child)->name, "mine");
  EXPECT_EQ(world.get<core::Transform>(child)->x, 0);
}

TEST_F(Card, PeerNumbersThatAreNotFiniteTakeTheDefaults) {
  const double inf = std::numeric_limits<double>::infinity();
  // The infinite height is no usable number, so the valid width of 400 is dropped with it and the
  // pair's default of 300 applies.
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", "u"}, {"duration", std::nan("")}, {"x", inf}, {"rotation", -inf},
                                            {"width", 400}, {"height", inf}}));
  EXPECT_EQ(source().duration, 0);
  EXPECT_EQ(source().width, 300);
  EXPECT_EQ(world.get<core::Transform>(e)->x, 0);
  EXPECT_EQ(world.get<core::Transform>(e)->rotation, 0);
}

TEST_F(Card, TheWriterReadsBackAndLeavesDefaultsOut) {
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", "u"}, {"filename", "f.mp3"}, {"object_key", "k"},
                                            {"duration", 3.5}, {"width", 640}, {"height", 200}, {"x", 5}}));
  auto out = write_audio_card(world, e);
  ASSERT_TRUE(out);
  // Rotation, scale and z still have their default values here, so the writer leaves their keys
  // out.
  EXPECT_FALSE(out->contains("rotation"));
  EXPECT_FALSE(out->contains("scale"));
  EXPECT_FALSE(out->contains("zIndex"));
  EXPECT_EQ((*out)["type"], "audio.source");
  // With a rotation and a z that are not the defaults, the second write has to contain both, or
  // the comparisons with the copy fail.
  world.get_mut<core::Transform>(e)->rotation = 0.5f;
  world.get_mut<core::ZIndex>(e)->z = -4;
  out = write_audio_card(world, e);
  // The copy is a new entity because a read leaves a transform that is already there alone.
  const core::Entity copy = world.spawn_empty_entity();
  ASSERT_TRUE(read_audio_card(world, copy, *out));
  EXPECT_EQ(*world.get<AudioSource>(copy), source());
  EXPECT_EQ(*world.get<core::BoundingBox>(copy), *world.get<core::BoundingBox>(e));
  EXPECT_EQ(*world.get<core::ZIndex>(copy), *world.get<core::ZIndex>(e));
  EXPECT_EQ(*world.get<core::Transform>(copy), *world.get<core::Transform>(e));

  // The writer needs the transform and fails without it, while the properties still come out. They
  // hold the source's url, key, name and duration but not its size.
  ASSERT_TRUE(world.remove<core::Transform>(e));
  EXPECT_FALSE(write_audio_card(world, e));
  const auto props = audio_element_props(world, e);
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, (json{{"url", "u"}, {"object_key", "k"}, {"filename", "f.mp3"}, {"duration", 3.5}}));
}

TEST_F(Card, RemovalTakesWhatIsThereAndLeavesTheType) {
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", "u"}}));
  // The source is taken away beforehand, so the factory's removal meets a card with a part missing
  // and must still take the rest.
  ASSERT_TRUE(world.remove<AudioSource>(e));
  world.tracker() = {};
  ASSERT_TRUE(make_audio_source_factory()->remove(world, e));
  EXPECT_FALSE(world.has<core::Transform>(e));
  EXPECT_FALSE(world.has<core::BoundingBox>(e));
  EXPECT_FALSE(world.has<core::ZIndex>(e));
  EXPECT_FALSE(world.has<core::ElementMarker>(e));
  EXPECT_TRUE(world.has<core::EntityType>(e));
}

TEST_F(Card, ClickAreasAreNeverSelectedOrDraggedAtAnyRotation) {
  const std::vector<core::ElementBehaviorEntry> entries{audio_card_behavior_entry(), audio_hit_target_behavior_entry()};
  ASSERT_TRUE(read_audio_card(world, e, json{{"url", "u"}}));
  const core::Entity area = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(area, AudioHitTarget{e}));
  ASSERT_TRUE(world.insert(area, core::BoundingBox{-10, -5, 10, 5}));
  // The same bounds are expected at each angle, so a target that turned with its transform would
  // fail at the quarter turn.
  for (const float rotation : {0.0f, std::numbers::pi_v<float> / 2, 3.0f}) {
    ASSERT_TRUE(world.insert(area, core::Transform{100, 50, 2, 1, rotation, 0}));
    const auto* b = core::find_element_behavior(entries, world, area);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->is_selectable(world, area), false);
    EXPECT_EQ(b->is_draggable(world, area), false);
    // The scale applies and the rotation does not: 100 ± 10 * 2 gives 80 and 120, and 50 ± 5 * 1
    // gives 45 and 55.
    EXPECT_EQ(core::element_world_bounds(entries, world, area), (core::Rect{80, 45, 120, 55}));
  }
  const auto* card = core::find_element_behavior(entries, world, e);
  EXPECT_TRUE(card->keeps_aspect_ratio());
  EXPECT_EQ(card->handle_mode(), 1);
  EXPECT_FALSE(card->resizes_box());
}

}  // namespace
}  // namespace tarvel::plugin_audio_element
