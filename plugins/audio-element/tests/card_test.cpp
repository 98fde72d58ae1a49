// The card renderer's world update: layout, height, title, time, click areas and payloads.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/card_layout.hpp"
#include "tarvel/plugins/audio-element/card_text.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/factory.hpp"
#include "tarvel/plugins/audio-element/renderer.hpp"
#include "tarvel/plugins/text-element/components.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;
using plugin_text_element::TextContent;

TEST(CardLayout, AThreeHundredWideCardOfOneAndSixLines) {
  const AudioCardLayout l = audio_card_layout(300, 1);
  EXPECT_FLOAT_EQ(l.pad, 18);
  EXPECT_FLOAT_EQ(l.r, 17.4f);
  EXPECT_FLOAT_EQ(l.text_x, 64.8f);
  // The text column ends one pad short of the right edge: 64.8 + 217.2 + 18 = 300.
  EXPECT_FLOAT_EQ(l.text_w, 217.2f);
  EXPECT_FLOAT_EQ(l.title_size, 15.6f);
  EXPECT_FLOAT_EQ(l.time_size, 11.4f);
  EXPECT_EQ(l.chars, 25u);
  EXPECT_FLOAT_EQ(l.title_h, 20.28f);
  EXPECT_FLOAT_EQ(l.block, 35.778f);
  EXPECT_FLOAT_EQ(l.h, 95.178f);
  // Each further line adds one title_h: 95.178 + 5 * 20.28 = 196.578.
  EXPECT_FLOAT_EQ(audio_card_layout(300, 6).h, 196.578f);
  // Even a width that is not a number leaves one character per line, so wrapping can still move
  // forward.
  EXPECT_EQ(audio_card_layout(std::nanf(""), 1).chars, 1u);
}

TEST(CardText, TitlesWrapAndTimesFormat) {
  // Without a filename the title is the last path segment of the url. The query is cut off, and
  // percent escapes stay as they are.
  EXPECT_EQ(card_title("", "https://h/x/a%20b.mp3?sig=1"), "a%20b.mp3");
  // A filename of spaces counts as none, and a url that ends in a slash has an empty last segment.
  EXPECT_EQ(card_title(" ", "https://h/x/"), "");
  EXPECT_EQ(card_title(" name ", "u"), " name ");
  EXPECT_EQ(card_title("", "plain"), "plain");

  struct Row {
    std::string title;
    std::size_t chars;
    std::string text;
    std::size_t lines;
  };
  const std::string long_word(200, 'x');
  std::string six;
  // Six full lines of 25 characters joined by line breaks, which is the most that a title keeps.
  for (int i = 0; i < 6; ++i) six += (i ? "\n" : "") + std::string(25, 'x');
  // The rows pin the wrapping rules: runs of spaces shrink to one, an empty title still counts as
  // one line, and a word longer than the line is split, so "abcdefg" at 3 becomes abc, def and g.
  // The 200 characters at 25 per line would need 8 lines, so six are kept and the ellipsis marks
  // the cut.
  const Row rows[] = {
      {"", 25, "", 1},
      {"  one   two  ", 25, "one two", 1},
      {"aaaa bbbb", 4, "aaaa\nbbbb", 2},
      {"ab abcdefg", 3, "ab\nabc\ndef\ng", 4},
      {"\xc3\xa9\xc3\xa9\xc3\xa9 x", 3, "\xc3\xa9\xc3\xa9\xc3\xa9\nx", 2},  // code points, not bytes
      {long_word, 25, six + "\u2026", 6},
      {"a b c d e f g h", 1, "a\nb\nc\nd\ne\nf\u2026", 6},
  };
  for (const Row& row : rows) {
    const WrappedTitle w = wrap_card_title(row.title, row.chars);
    EXPECT_EQ(w.text, row.text) << row.title;
    EXPECT_EQ(w.lines, row.lines) << row.title;
  }
  // A megabyte without spaces stops at the seventh line with the same six.
  EXPECT_EQ(wrap_card_title(std::string(1 << 20, 'x'), 25).text, six + "\u2026");

  // The fraction is dropped and not rounded: 75.9 seconds count as 75, which is one minute and 15
  // seconds.
  EXPECT_EQ(card_time_text(75.9f), "01:15");
  // There is no hours field, so minutes run past 59: 3725 = 62 * 60 + 5.
  EXPECT_EQ(card_time_text(3725), "62:05");
  EXPECT_EQ(card_time_text(-5), "00:00");
  EXPECT_EQ(card_time_text(std::nanf("")), "00:00");
  EXPECT_EQ(card_time_text(1e12f), "71582788:15");  // 2^32 - 1 seconds
}

// Each test gets a fresh world and plugin. Children are looked up through their AudioOwned
// component, which names the card and the kind, so the helpers do not depend on the order in which
// the children were made.
struct CardWorld : ::testing::Test {
  core::World world;
  AudioRenderPlugin plugin;

  core::Entity card(json map) {
    const core::Entity e = world.spawn_empty_entity();
    if (!map.is_object()) map = json::object();
    // The reader fails without a url string, so tests that do not care about it get this one.
    if (!map.contains("url")) map["url"] = "https://h/s/tune.mp3";
    EXPECT_TRUE(read_audio_card(world, e, map));
    return e;
  }
  std::optional<core::Entity> child(core::Entity card, AudioChildKind kind) {
    std::optional<core::Entity> found;
    world.view<AudioOwned>().each([&](core::Entity e, const AudioOwned& o) {
      // If two children matched, the later one visited would be returned, so duplicates show up
      // only in the counts from owned().
      if (o.card == card && o.kind == kind) found = e;
    });
    return found;
  }
  const json& payload(core::Entity card, AudioChildKind kind) {
    // Nothing is checked here: the child and its payload must exist, so call this only after an
    // update has made them.
    return world.get<core::ClickAction>(*child(card, kind))->payload->get();
  }
  std::size_t owned() {
    std::size_t n = 0;
    world.view<AudioOwned>().each([&](core::Entity, const AudioOwned&) { ++n; });
    return n;
  }
};

TEST_F(CardWorld, TheFirstUpdateFitsTheHeightAndMakesFourChildren) {
  const core::Entity e = card({{"filename", "tune"}, {"duration", 3725}});
  plugin.update_world(world, {});
  // The update replaces the height that was read with the one the layout needs for a single title
  // line. The box is centred on the origin, so its max_y is half of that, 47.589.
  EXPECT_FLOAT_EQ(world.get<AudioSource>(e)->height, 95.178f);
  EXPECT_FLOAT_EQ(world.get<core::BoundingBox>(e)->max_y, 47.589f);
  EXPECT_EQ(owned(), 4u);
  const auto* title = world.get<TextContent>(*child(e, AudioChildKind::Title));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text, "tune");
  EXPECT_FLOAT_EQ(*title->max_width, 217.2f);
  EXPECT_EQ(world.get<core::Parent>(*child(e, AudioChildKind::Title))->entity, e);
  EXPECT_EQ(world.get<TextContent>(*child(e, AudioChildKind::Time))->text, "00:00 / 62:05");
  // Only the playback changes here, so the time text must follow it while the same four children
  // stay.
  ASSERT_TRUE(world.insert(e, AudioPlayback{75.9f, true}));
  plugin.update_world(world, {});
  EXPECT_EQ(world.get<TextContent>(*child(e, AudioChildKind::Time))->text, "01:15 / 62:05");
  EXPECT_TRUE(plugin.is_animating());
  ASSERT_TRUE(world.insert(e, AudioPlayback{75.9f, false}));
  plugin.update_world(world, {});
  EXPECT_FALSE(plugin.is_animating());
  EXPECT_EQ(owned(), 4u) << "children are found again, not made anew";
  // A second card with a title too long for one line joins the first, so the next update must
  // bring the total to two times four children.
  EXPECT_EQ(world.get<AudioSource>(card({{"filename", std::string(200, 'x')}})) ? 1 : 0, 1);
  plugin.update_world(world, {});
  EXPECT_EQ(owned(), 8u);
}

TEST_F(CardWorld, PayloadsFollowTheWorldTransform) {
  const core::Entity frame = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(frame, core::Transform{1000, 0, 1, 1, 0, 0}));
  const core::Entity e = card({{"filename", "tune"}, {"x", 10}, {"y", 20}, {"duration", 8}});
  // With this parent the card's x of 10 is relative to the frame at 1000, so its centre in the
  // world is (1010, 20).
  ASSERT_TRUE(world.insert(e, core::Parent{frame}));
  // A quarter turn sends the card's x axis along the world's y axis, so a payload computed without
  // the rotation would fail the checks below.
  world.get_mut<core::Transform>(e)->rotation = std::numbers::pi_v<float> / 2;
  plugin.update_world(world, {});
  const json& play = payload(e, AudioChildKind::PlayArea);
  EXPECT_EQ(play["entity"], e.to_bits());
  EXPECT_EQ(play["url"], "https://h/s/tune.mp3");
  EXPECT_EQ(play["duration"], 8.0);
  EXPECT_EQ(play["object_key"], "");
  EXPECT_FALSE(play.contains("barLen"));
  const json& seek = payload(e, AudioChildKind::SeekArea);
  // The direction is the card's x axis in the world, (cos, sin) of the rotation, here (0, 1).
  EXPECT_NEAR(seek["barDirX"].get<double>(), 0.0, 1e-6);
  EXPECT_NEAR(seek["barDirY"].get<double>(), 1.0, 1e-6);
  // The bar spans the card without its two pads: 300 - 2 * 18 = 264.
  EXPECT_NEAR(seek["barLen"].get<double>(), 264.0, 1e-4);
  // Card space (pad, by) = (18, 72.978) turned a quarter about the centre (1010, 20).
  EXPECT_NEAR(seek["barStartX"].get<double>(), 1010 - (72.978 - 47.589), 1e-3);
  // The bar's start lies (-132, 25.389) from the centre before the turn. A quarter turn maps (dx,
  // dy) to (-dy, dx), which gives (-25.389, -132) and so the point (984.611, -112).
  EXPECT_NEAR(seek["barStartY"].get<double>(), 20 + (18 - 150), 1e-3);
  const auto* area = world.get<core::Transform>(*child(e, AudioChildKind::SeekArea));
  EXPECT_NEAR(area->rotation, std::numbers::pi_v<float> / 2, 1e-6);
  EXPECT_EQ(world.get<core::ZIndex>(*child(e, AudioChildKind::SeekArea))->layer, core::kOverlayLayer);
}

TEST_F(CardWorld, ChildrenGoOneUpdateAfterTheirCardOrItsSource) {
  const core::Entity a = card({});
  // This is the largest 32-bit z, so a child's z has no room above it and must stop there instead
  // of wrapping to a negative number.
  const core::Entity b = card({{"zIndex", 2147483647}});
  plugin.update_world(world, {});
  EXPECT_EQ(world.get<core::ZIndex>(*child(b, AudioChildKind::PlayArea))->z, 2147483647);
  EXPECT_EQ(world.get<core::ZIndex>(*child(b, AudioChildKind::Title))->z, 2147483647);
  ASSERT_TRUE(world.world_despawn(a));
  // Despawning the card does not take its children along; they stay until the next update finds
  // that their owner is gone.
  EXPECT_EQ(owned(), 8u);
  plugin.update_world(world, {});
  EXPECT_EQ(owned(), 4u);
  // The factory's removal takes the components but leaves the entity alive, so the update cannot
  // rely on the entity's existence alone.
  ASSERT_TRUE(make_audio_source_factory()->remove(world, b));
  plugin.update_world(world, {});
  EXPECT_EQ(owned(), 0u) << "a card without its source counts as gone";
}

TEST_F(CardWorld, AColourChangeAloneKeepsTheTextAndAStillCardWritesNothing) {
  const core::Entity e = card({{"filename", "tune"}});
  plugin.update_world(world, {});
  const core::Entity title = *child(e, AudioChildKind::Title);
  // The colour is set behind the plugin's back. Since the words stay the same, the update must not
  // write the text again and undo the colour.
  world.get_mut<TextContent>(title)->color = {1, 0, 0, 1};
  // Clearing the tracker here means that whatever it holds at the end was written by the update
  // under test.
  world.tracker() = {};
  plugin.update_world(world, {});
  EXPECT_EQ(world.get<TextContent>(title)->color[0], 1.0f);
  EXPECT_TRUE(world.tracker().change_tracker_is_clean());
}

// The text plugin puts the measured box in place of the card's: a playing card's updates keep
// it, so they lay out no text but the one whose words change.
TEST_F(CardWorld, UpdatesKeepTheTextsMeasuredBoxUntilTheirWordsChange) {
  const core::Entity e = card({{"filename", "tune"}, {"duration", 60}});
  (void)world.insert(e, AudioPlayback{0.2f, true});
  plugin.update_world(world, {});
  const core::Entity title = *child(e, AudioChildKind::Title), time = *child(e, AudioChildKind::Time);
  // This box stands in for a measurement by the text plugin; the test needs it to differ from the
  // box that the card's update gives a text.
  const core::BoundingBox measured{0, -9, 40, 3};
  for (const core::Entity text : {title, time}) (void)world.insert(text, measured);
  // The playback insert below comes after this reset, so the final check asks about bounding boxes
  // alone and not for a clean tracker.
  world.tracker() = {};
  (void)world.insert(e, AudioPlayback{0.7f, true});  // still "00:00"
  plugin.update_world(world, {});
  EXPECT_EQ(*world.get<core::BoundingBox>(title), measured);
  EXPECT_EQ(*world.get<core::BoundingBox>(time), measured);
  EXPECT_FALSE(world.tracker().any_changed_for_types(std::array{ecs::component_id<core::BoundingBox>()}));

  (void)world.insert(e, AudioPlayback{1.2f, true});  // "00:01": the time text is new, its box with it
  plugin.update_world(world, {});
  EXPECT_EQ(world.get<TextContent>(time)->text, "00:01 / 01:00");
  EXPECT_NE(*world.get<core::BoundingBox>(time), measured);
  EXPECT_EQ(*world.get<core::BoundingBox>(title), measured);
}

// An update leaves a card that reads as before alone: after any change, what it leaves is what
// an update that remembers nothing would make.
struct StillCards {
  core::World world;
  AudioRenderPlugin plugin;
  core::Entity frame = world.spawn_empty_entity();
  core::Entity card = world.spawn_empty_entity();
  core::Entity child(AudioChildKind kind) {
    // With no child of that kind the card itself is returned, so a row's change would then hit the
    // card.
    core::Entity found = card;
    world.view<AudioOwned>().each([&](core::Entity e, const AudioOwned& o) {
      if (o.kind == kind) found = e;
    });
    return found;
  }
};

TEST(CardUpdate, AnUpdateThatSkipsStillCardsLeavesWhatAFreshOneWould) {
  struct Row {
    const char* name;
    void (*change)(StillCards&);
  };
  // Each row changes one input of the update: the card, its parent, the playback, the title, the
  // stacking or a child. A new input that the update depends on needs a row here, or a stale card
  // could go unnoticed.
  const Row rows[] = {
      {"nothing", [](StillCards&) {}},
      {"card moved",
       [](StillCards& s) {
         s.world.get_mut<core::Transform>(s.card)->x += 40;
         // An edit through get_mut is marked by hand so that the tracker shows it.
         s.world.tracker().mark_changed<core::Transform>(s.card);
       }},
      {"its frame moved",
       [](StillCards& s) {
         s.world.get_mut<core::Transform>(s.frame)->y += 25;
         s.world.tracker().mark_changed<core::Transform>(s.frame);
       }},
      {"a new second", [](StillCards& s) { (void)s.world.insert(s.card, AudioPlayback{3.5f, true}); }},
      {"a new name",
       [](StillCards& s) {
         s.world.get_mut<AudioSource>(s.card)->filename = "a much longer name that needs a second line";
         s.world.tracker().mark_changed<AudioSource>(s.card);
       }},
      {"z", [](StillCards& s) { (void)s.world.insert(s.card, core::ZIndex{9}); }},
      {"a child moved by another",
       [](StillCards& s) {
         const core::Entity play = s.child(AudioChildKind::PlayArea);
         s.world.get_mut<core::Transform>(play)->x = 1000;
         s.world.tracker().mark_changed<core::Transform>(play);
       }},
      {"a child despawned", [](StillCards& s) { (void)s.world.world_despawn(s.child(AudioChildKind::Time)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StillCards s;
    (void)s.world.insert(s.frame, core::Transform{100, 50, 1, 1, 0.3f});
    ASSERT_TRUE(read_audio_card(s.world, s.card, {{"url", "https://h/s/tune.mp3"}, {"filename", "tune"}, {"duration", 60}}));
    (void)s.world.insert(s.card, core::Parent{s.frame});
    (void)s.world.insert(s.card, AudioPlayback{0.5f, true});
    // The first update makes the children and the second runs with them in place, so the change
    // meets a card that the plugin already knows.
    s.plugin.update_world(s.world, {});
    s.plugin.update_world(s.world, {});
    s.world.tracker() = {};
    row.change(s);
    s.plugin.update_world(s.world, {});
    std::size_t owned = 0;
    s.world.view<AudioOwned>().each([&](core::Entity, const AudioOwned&) { ++owned; });
    // This also holds for the row that despawned the time text: the update has to make that child
    // again.
    EXPECT_EQ(owned, 4u);
    s.world.tracker() = {};
    // A new plugin has nothing remembered and so cannot skip the card. If it leaves the tracker
    // clean, the update before it had already written everything that was due.
    AudioRenderPlugin fresh;
    fresh.update_world(s.world, {});
    EXPECT_TRUE(s.world.tracker().change_tracker_is_clean());
  }
}

}  // namespace
}  // namespace tarvel::plugin_audio_element
