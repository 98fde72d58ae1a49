// The card renderer's world update: the layout's figures, the two texts, the play action and
// its payload, and the upkeep when a card goes or loses its source.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/video-element/card_layout.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/factory.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;
using plugin_text_element::TextContent;

TEST(VideoCardLayout, TheFiguresOfThreeSizes) {
  const VideoCardLayout a = video_card_layout(320, 180);
  EXPECT_FLOAT_EQ(a.title_size, 12.8f);
  EXPECT_FLOAT_EQ(a.title_x, -160);
  EXPECT_FLOAT_EQ(a.title_y, 102.16f);
  EXPECT_FLOAT_EQ(a.pill_h, 19.8f);
  EXPECT_FLOAT_EQ(a.pill_w, 45.54f);
  EXPECT_FLOAT_EQ(a.margin, 9);
  EXPECT_FLOAT_EQ(a.duration_size, 9.9f);
  EXPECT_FLOAT_EQ(a.duration_x, 113.38f);
  EXPECT_FLOAT_EQ(a.duration_y, 74.268f);
  EXPECT_FLOAT_EQ(a.duration_width, 45.54f);
  // Twice the size doubles the pill but not the texts: 0.04 × 640 would be 25.6 and half of 39.6
  // is 19.8, yet both sizes stop at 18.
  const VideoCardLayout b = video_card_layout(640, 360);
  EXPECT_FLOAT_EQ(b.title_size, 18);
  EXPECT_FLOAT_EQ(b.title_y, 197.1f);
  EXPECT_FLOAT_EQ(b.pill_h, 39.6f);
  EXPECT_FLOAT_EQ(b.duration_size, 18);
  EXPECT_FLOAT_EQ(b.duration_x, 226.76f);
  EXPECT_FLOAT_EQ(b.duration_y, 147.96f);
  // A small card meets the lower limits: 0.04 × 100 = 4 is raised to 11 for the title, and 0.11 ×
  // 50 = 5.5 to 8 for the pill.
  const VideoCardLayout c = video_card_layout(100, 50);
  EXPECT_FLOAT_EQ(c.title_size, 11);
  EXPECT_FLOAT_EQ(c.pill_h, 8);
  EXPECT_FLOAT_EQ(c.duration_size, 8);
  EXPECT_FLOAT_EQ(video_card_layout(100, 5).pill_h, 5) << "below 8 the pill is the card's height";
}

class CardWorld : public ::testing::Test {
 protected:
  // A failed read is reported without ending the test, so the entity comes back either way.
  core::Entity card(json j) {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(read_video_card(world, e, j));
    return e;
  }
  // Finds a text by its owner and kind, not by a stored id. With duplicates the last one visited
  // would win, which is why owned() is checked separately.
  std::optional<core::Entity> child(core::Entity card, VideoChildKind kind) {
    std::optional<core::Entity> found;
    world.view<VideoOwned>().each([&](core::Entity e, const VideoOwned& o) {
      if (o.card == card && o.kind == kind) found = e;
    });
    return found;
  }
  std::size_t owned() {
    std::size_t n = 0;
    world.view<VideoOwned>().each([&](core::Entity, const VideoOwned&) { ++n; });
    return n;
  }
  // Gives a null json when there is no action or no payload. Reading a field with at() then throws
  // instead of yielding a default.
  json payload(core::Entity e) {
    const auto* a = world.get<core::ClickAction>(e);
    return a && a->payload ? a->payload->get() : json();
  }
  core::World world;
  VideoRenderPlugin plugin;
};

TEST_F(CardWorld, TextsAndTheirStacking) {
  // The blank filename makes the title fall back to the last segment of the url's path, with the
  // query cut off and %20 left undecoded. The duration of 75.9 is cut, not rounded, to 75 seconds:
  // 01:15.
  const core::Entity e = card({{"url", "https://h/x/clip%201.mp4?sig=2"}, {"filename", "  "}, {"duration", 75.9},
                               {"zIndex", 2147483647}});
  plugin.update_world(world, {});
  const auto title = child(e, VideoChildKind::Title), duration = child(e, VideoChildKind::Duration);
  ASSERT_TRUE(title && duration);
  EXPECT_EQ(world.get<TextContent>(*title)->text, "clip%201.mp4");
  EXPECT_FLOAT_EQ(world.get<TextContent>(*title)->font_size, 12.8f);
  EXPECT_EQ(world.get<TextContent>(*duration)->text, "01:15");
  EXPECT_FLOAT_EQ(world.get<TextContent>(*duration)->font_size, 9.9f);
  EXPECT_FLOAT_EQ(*world.get<TextContent>(*duration)->max_width, 45.54f);
  EXPECT_FLOAT_EQ(world.get<core::Transform>(*duration)->x, 113.38f);
  EXPECT_EQ(world.get<core::Parent>(*title)->entity, e);
  EXPECT_TRUE(world.has<core::NonSelectable>(*title));
  EXPECT_FALSE(world.has<core::ElementMarker>(*title));
  // z + 1 and z + 201 held at the top of the range rather than wrapping under the card.
  EXPECT_EQ(world.get<core::ZIndex>(*title)->z, 2147483647);
  EXPECT_EQ(world.get<core::ZIndex>(*duration)->z, 2147483647);
  EXPECT_EQ(world.get<core::ZIndex>(*duration)->layer, core::kOverlayLayer);
  plugin.update_world(world, {});
  EXPECT_EQ(owned(), 2u) << "children are found again, not made anew";

  struct Row {
    float duration;
    const char* text;
  };
  // Zero, negative and NaN durations read as zero. Minutes do not roll over into hours: 3725 = 62
  // × 60 + 5. The huge value is held at the largest 32-bit unsigned number, 4294967295 = 71582788
  // × 60 + 15.
  for (const Row& row : {Row{0, "00:00"}, Row{-4, "00:00"}, Row{std::nanf(""), "00:00"}, Row{3725, "62:05"},
                         Row{1e12f, "71582788:15"}}) {
    world.get_mut<VideoSource>(e)->duration = row.duration;
    plugin.update_world(world, {});
    EXPECT_EQ(world.get<TextContent>(*duration)->text, row.text) << row.duration;
  }
}

TEST_F(CardWorld, ThePlayPayloadNamesTheCardAndItsPlace) {
  const core::Entity e = card({{"url", "u"}, {"poster_url", "p"}, {"poster_object_key", "pk"}, {"object_key", "o"},
                               {"filename", "f"}, {"duration", 3}, {"x", 10}, {"y", 20}, {"scale", {-2, 1}},
                               {"rotation", 0.5}});
  plugin.update_world(world, {});
  const auto* action = world.get<core::ClickAction>(e);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->action, "video_play");
  // Width is the size after scaling, 320 × |-2| = 640, while scaleX keeps its sign so that
  // mirroring is not lost. The filename and poster_object_key given above are not part of the
  // payload, and the comparison is exact, so an added field fails here.
  EXPECT_EQ(payload(e), (json{{"entity", e.to_bits()}, {"url", "u"}, {"poster_url", "p"}, {"object_key", "o"},
                              {"duration", 3.0}, {"centerX", 10.0}, {"centerY", 20.0}, {"width", 640.0},
                              {"height", 180.0}, {"scaleX", -2.0}, {"scaleY", 1.0}, {"rotation", 0.5}}));
}

TEST_F(CardWorld, TextsGoOneUpdateAfterTheirCardOrItsSource) {
  const core::Entity gone = card({{"url", "a"}});
  const core::Entity stripped = card({{"url", "b"}});
  plugin.update_world(world, {});
  // Two cards with a title and a duration each.
  ASSERT_EQ(owned(), 4u);
  ASSERT_TRUE(world.world_despawn(gone));
  (void)world.remove<VideoSource>(stripped);
  // Neither the despawn nor the removal takes the texts along; the next update has to find them by
  // their owner and clear them.
  EXPECT_EQ(owned(), 4u);
  plugin.update_world(world, {});
  EXPECT_EQ(owned(), 0u);
  EXPECT_FALSE(world.has<core::ClickAction>(stripped)) << "a card without its source plays nothing";
}

TEST_F(CardWorld, AWiderCardMovesItsTitle) {
  const core::Entity e = card({{"url", "u"}, {"width", 500}, {"height", 300}});
  plugin.update_world(world, {});
  const core::Entity title = *child(e, VideoChildKind::Title);
  // Just the source's width changes here, not the bounding box, so the title has to follow the
  // source: x = -600 / 2, and a size of 0.04 × 600 = 24 held at 18.
  world.get_mut<VideoSource>(e)->width = 600;
  plugin.update_world(world, {});
  EXPECT_FLOAT_EQ(world.get<core::Transform>(title)->x, -300);
  EXPECT_FLOAT_EQ(world.get<TextContent>(title)->font_size, 18);
  EXPECT_FLOAT_EQ(*world.get<TextContent>(title)->max_width, 600);
}

// A board's updates come for changes elsewhere: a card that reads the same is left as it is,
// one moved with its frame or whose text someone rewrote is built again.
TEST_F(CardWorld, AStillCardWritesNothingAndAMovedOneIsBuiltAgain) {
  const core::Entity frame = world.spawn_empty_entity();
  (void)world.insert(frame, core::Transform{100, 0, 1, 1, 0, 0});
  const core::Entity e = card({{"url", "u"}, {"x", 10}, {"y", 20}});
  (void)world.insert(e, core::Parent{frame});
  plugin.update_world(world, {});
  // Kept as a reference so that the checks below depend on how far the card moved and not on its
  // absolute place.
  const double placed_x = payload(e).at("centerX").get<double>();
  const core::Entity title = *child(e, VideoChildKind::Title);
  const std::string text = world.get<TextContent>(title)->text;
  // Empties the record of changes, so that what is found in it afterwards, or what prompts a
  // rebuild, comes from the step that follows.
  const auto clear = [&] { world.tracker() = core::ChangeTracker{}; };
  clear();
  plugin.update_world(world, {});
  EXPECT_TRUE(world.tracker().change_tracker_is_clean()) << "nothing written for a still card";
  const core::Entity other = world.spawn_empty_entity();
  (void)world.insert(other, core::Transform{});
  plugin.update_world(world, {});
  // The single entry is the Transform inserted on the other entity. The tracker was not emptied
  // since the still update, so this covers both updates.
  EXPECT_EQ(world.tracker().changed.size(), 1u) << "a change elsewhere writes nothing";

  // The card's own Transform stays as it was. The update has to notice the parent's change and
  // carry its 300 - 100 = 200 into the payload.
  world.get_mut<core::Transform>(frame)->x = 300;
  world.tracker().mark_changed<core::Transform>(frame);
  plugin.update_world(world, {});
  EXPECT_DOUBLE_EQ(payload(e).at("centerX").get<double>(), placed_x + 200) << "the frame carried the card";

  clear();
  world.get_mut<TextContent>(title)->text = "changed";
  world.tracker().mark_changed<TextContent>(title);
  plugin.update_world(world, {});
  EXPECT_EQ(world.get<TextContent>(title)->text, text);

  // Without this the mark left on the title could be what brings the action back, rather than its
  // absence.
  clear();
  (void)world.remove<core::ClickAction>(e);
  plugin.update_world(world, {});
  EXPECT_DOUBLE_EQ(payload(e).at("centerX").get<double>(), placed_x + 200) << "a lost action comes back";
}

}  // namespace
}  // namespace tarvel::plugin_video_element
