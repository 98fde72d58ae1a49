// The video card's reader, writer, removal and selection properties.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/factory.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;

// Reads one json into a fresh world. Members are initialised in the order they are declared, so
// world must come before e, and both before result, whose initialiser uses them.
struct Read {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  core::ApplyResult result;
  explicit Read(const json& j) : result(read_video_card(world, e, j)) {}
  // Valid only after a successful read: a refused one leaves no VideoSource and the pointer would
  // be null.
  const VideoSource& source() const { return *world.get<VideoSource>(e); }
};

TEST(VideoReader, KeysSizesPlacementAndZ) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    json in;
    float w, h, x, y;
    std::int32_t z;
    std::string poster_url, poster_object_key, object_key;
  };
  // The rows pin how keys are chosen. A size counts only when both sides are given and finite as
  // floats; 1e39 is beyond the float range, so both sides return to 320 × 180. A poster_url that
  // is present, even as null, hides posterUrl. A position array wins over x and y as a whole: with
  // one entry y is 0, not the 60 given beside it. A zIndex must be a json integer, so 3.0 counts
  // as absent.
  const Row rows[] = {
      {"defaults", {{"url", ""}}, 320, 180, 0, 0, 0, "", "", ""},
      {"one side only", {{"url", "u"}, {"width", 640}}, 320, 180, 0, 0, 0, "", "", ""},
      {"both sides", {{"url", "u"}, {"width", 640}, {"height", 360}}, 640, 360, 0, 0, 0, "", "", ""},
      {"not finite as f32", {{"url", "u"}, {"width", 1e39}, {"height", 100}}, 320, 180, 0, 0, 0, "", "", ""},
      {"infinite", {{"url", "u"}, {"width", inf}, {"height", 100}}, 320, 180, 0, 0, 0, "", "", ""},
      {"poster null does not fall back", {{"url", "u"}, {"poster_url", nullptr}, {"posterUrl", "p"}}, 320, 180, 0, 0, 0,
       "", "", ""},
      {"camelCase poster", {{"url", "u"}, {"posterUrl", "p"}, {"posterObjectKey", "k"}}, 320, 180, 0, 0, 0, "p", "k", ""},
      {"no camelCase object key", {{"url", "u"}, {"objectKey", "k"}}, 320, 180, 0, 0, 0, "", "", ""},
      {"position of one entry", {{"url", "u"}, {"position", {10}}, {"x", 50}, {"y", 60}}, 320, 180, 10, 0, 0, "", "", ""},
      {"x and y", {{"url", "u"}, {"position", "no"}, {"x", 50}, {"y", 60}}, 320, 180, 50, 60, 0, "", "", ""},
      {"zIndex 3", {{"url", "u"}, {"zIndex", 3}}, 320, 180, 0, 0, 3, "", "", ""},
      {"zIndex 3.0", {{"url", "u"}, {"zIndex", 3.0}}, 320, 180, 0, 0, 0, "", "", ""},
      {"zIndex a string", {{"url", "u"}, {"zIndex", "3"}}, 320, 180, 0, 0, 0, "", "", ""},
      {"zIndex at the top", {{"url", "u"}, {"zIndex", 2147483647}}, 320, 180, 0, 0, 2147483647, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Read r(row.in);
    ASSERT_TRUE(r.result);
    // Exact comparison is fine here, as the sizes and positions in the table are whole numbers
    // that a float holds exactly.
    EXPECT_EQ(r.source().width, row.w);
    EXPECT_EQ(r.source().height, row.h);
    EXPECT_EQ(r.source().poster_url, row.poster_url);
    EXPECT_EQ(r.source().poster_object_key, row.poster_object_key);
    EXPECT_EQ(r.source().object_key, row.object_key);
    const auto* t = r.world.get<core::Transform>(r.e);
    EXPECT_EQ(t->x, row.x);
    EXPECT_EQ(t->y, row.y);
    EXPECT_EQ(r.world.get<core::ZIndex>(r.e)->z, row.z);
    EXPECT_EQ(r.world.get<core::ZIndex>(r.e)->layer, core::kNormalLayer);
    const auto* box = r.world.get<core::BoundingBox>(r.e);
    // The box is centred on the card's own origin and ignores its position: the row with x = 50
    // still has min_x = -160.
    EXPECT_EQ(box->min_x, -row.w / 2);
    EXPECT_EQ(box->max_y, row.h / 2);
    EXPECT_TRUE(r.world.has<core::ElementMarker>(r.e));
    EXPECT_EQ(r.world.get<core::EntityType>(r.e)->name, "video");
  }
}

TEST(VideoReader, AMissingUrlChangesNothingAndTheRestStays) {
  // A url of the wrong type is treated like a missing one, and the refusal comes before any of the
  // components checked below is written.
  for (const json& in : {json{{"url", 7}}, json{{"width", 10}}}) {
    Read r(in);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().text, "Missing video url");
    EXPECT_FALSE(r.world.has<core::Transform>(r.e));
    EXPECT_FALSE(r.world.has<VideoSource>(r.e));
  }
  // An existing Transform stays; a Parent means no ElementMarker; a set without zIndex gives 0.
  core::World world;
  const core::Entity parent = world.spawn_empty_entity();
  const core::Entity e = world.spawn_empty_entity();
  // These three are put in place before the first read, to show which components the reader
  // respects when it finds them.
  ASSERT_TRUE(world.insert(e, core::Transform{5, 5, 1, 1, 0, 0}));
  ASSERT_TRUE(world.insert(e, core::Parent{parent}));
  ASSERT_TRUE(world.insert(e, core::EntityType{"other"}));
  ASSERT_TRUE(read_video_card(world, e, {{"url", "u"}, {"x", 90}, {"zIndex", 4}}));
  // The second read is the point: the Transform keeps its 5 against the x of 90, while zIndex, now
  // absent, falls from 4 back to 0 instead of keeping the earlier value.
  ASSERT_TRUE(read_video_card(world, e, {{"url", "u"}, {"x", 90}}));
  EXPECT_EQ(world.get<core::Transform>(e)->x, 5);
  EXPECT_FALSE(world.has<core::ElementMarker>(e));
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, 0);
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "other");
}

TEST(VideoWriter, RoundTripsAndLeavesDefaultsOut) {
  Read r(json{{"url", "u"},
          {"poster_url", "p"},
          {"object_key", "o"},
          {"poster_object_key", "po"},
          {"filename", "f"},
          {"duration", 2.5},
          {"width", 640},
          {"height", 360},
          {"x", 1},
          {"y", 2}});
  ASSERT_TRUE(r.result);
  auto out = write_video_card(r.world, r.e);
  ASSERT_TRUE(out);
  // The whole object is compared, so a stray field fails the test. The z of 0, the unit scale and
  // the zero rotation have no entry, while x and y are written because they were set.
  EXPECT_EQ(*out, (json{{"type", "video.source"}, {"url", "u"}, {"poster_url", "p"}, {"object_key", "o"},
                        {"poster_object_key", "po"}, {"filename", "f"}, {"duration", 2.5}, {"width", 640.0},
                        {"height", 360.0}, {"x", 1.0}, {"y", 2.0}}));
  core::World world;
  const core::Entity again = world.spawn_empty_entity();
  ASSERT_TRUE(read_video_card(world, again, *out));
  // Reading the written json back must give an equal VideoSource, so a field added to the source
  // has to be handled by both the reader and the writer.
  EXPECT_EQ(*world.get<VideoSource>(again), r.source());
  (void)r.world.remove<core::Transform>(r.e);
  // Writing needs the placement: without a Transform there is no output at all, rather than a card
  // at the origin.
  EXPECT_FALSE(write_video_card(r.world, r.e));

  // The properties come from the VideoSource alone, so they still work after the Transform is
  // gone. The poster and the size are left out of them, and an entity without a source gives
  // nothing.
  const auto props = video_element_props(r.world, r.e);
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, (json{{"url", "u"}, {"object_key", "o"}, {"filename", "f"}, {"duration", 2.5}}));
  EXPECT_FALSE(video_element_props(r.world, r.world.spawn_empty_entity()));
}

TEST(VideoFactory, RemovalTakesTheRestAndThePlayAction) {
  const auto factory = make_video_source_factory();
  EXPECT_EQ(factory->component_key(), "video.source");
  EXPECT_EQ(factory->element_type(), "video");
  Read r(json{{"url", "u"}});
  // No renderer runs in this test, so the play action it would add is inserted by hand.
  ASSERT_TRUE(r.world.insert(r.e, core::ClickAction{"video_play", std::nullopt}));
  // The inserts above have left marks of their own. Emptying the tracker makes the ZIndex change
  // found below the work of the removal.
  r.world.tracker() = {};
  ASSERT_TRUE(factory->remove(r.world, r.e));
  for (bool has : {r.world.has<VideoSource>(r.e), r.world.has<core::Transform>(r.e), r.world.has<core::BoundingBox>(r.e),
                   r.world.has<core::ZIndex>(r.e), r.world.has<core::ElementMarker>(r.e),
                   r.world.has<core::ClickAction>(r.e)})
    EXPECT_FALSE(has);
  // The type outlives the component: removal strips the card's parts but leaves the entity and its
  // EntityType.
  EXPECT_TRUE(r.world.has<core::EntityType>(r.e));
  const std::array<ecs::ComponentId, 1> z_type{ecs::component_id<core::ZIndex>()};
  // Removing a ZIndex has to count as a change to that type, or code that watches the tracker for
  // ZIndex would not notice that the card left the stacking order.
  EXPECT_TRUE(r.world.tracker().any_changed_for_types(z_type));
  // Without a VideoSource the rest still goes.
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(e, core::ZIndex{}));
  // Succeeds on an entity that never had a source, so a half-built card can be cleaned up too.
  ASSERT_TRUE(factory->remove(world, e));
  EXPECT_FALSE(world.has<core::ZIndex>(e));
}

}  // namespace
}  // namespace tarvel::plugin_video_element
