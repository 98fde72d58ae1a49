// The text plugin's objects: readiness and progress while fonts load, the
// font preload, the emoji atlas request, and what the descriptor answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "tarvel/plugins/text/plugin.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using core::Entity;
using nlohmann::json;

// Each test gets a new world, font store and plugin. The store is put into the world's resources,
// where the plugin looks for it, and the tests change what is loaded through the handle kept in
// box.
class TextPluginTest : public ::testing::Test {
 protected:
  TextPluginTest() { (void)box.world.resources().insert(box.fonts); }
  // Names the span family in a paragraph and again in a list item, so a family search has to look
  // into both kinds of block. Without one, the spans name no family of their own.
  Entity add(const std::string& family, std::optional<std::string> span_family = std::nullopt) {
    TextBoxContent c = text_box_content_new(200);
    c.font_id = family;
    TextStyle s;
    s.font_id = span_family;
    c.blocks = {para({styled("x", s)}), bullets({ListItem{{styled("y", s)}, 0}})};
    return box.spawn(c);
  }
  // A configuration of roboto and inter, nothing loaded.
  void unloaded_fonts() {
    auto full = roboto_store();
    auto info = full.config.fonts.front();
    info.id = "inter";
    full.config.fonts.push_back(info);
    // Taking over only the config leaves the new loader without atlases and without pending
    // families.
    plugin_text_element::FontLoader empty;
    empty.config = full.config;
    *box.fonts->borrow_mut() = std::move(empty);
  }
  void load(const std::string& family) {
    const auto full = roboto_store();
    // The borrow in s lasts until the function returns, so it has ended before a test lets the
    // plugin read the store.
    auto s = box.fonts->borrow_mut();
    // Roboto's atlases are stored under the given name, both kinds for variants 0 and 1; after
    // that the plugin counts the family as loaded.
    for (std::uint8_t v : {0, 1}) {
      s->store_font_atlas_record({family, v}, full.sdf_atlases.at({"roboto", v}));
      s->store_font_atlas_record_b({family, v}, full.vector_atlases.at({"roboto", v}));
    }
  }
  TextBoxWorld box;
  TextPlugin plugin;
};

TEST_F(TextPluginTest, ABoardWithoutTextBoxesIsReadyAtOnce) {
  EXPECT_TRUE(plugin.world_ready(box.world));
  // The pair holds the families loaded, then the families recorded.
  EXPECT_EQ(plugin.load_progress(box.world), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST_F(TextPluginTest, ProgressCountsTheRecordedFamiliesAsTheyLoad) {
  unloaded_fonts();
  const Entity a = add("roboto", "inter");
  EXPECT_FALSE(plugin.world_ready(box.world)) << "boxes, nothing recorded yet";
  const Entity list[] = {a};
  plugin.preload(box.world, list);
  EXPECT_EQ(plugin.font_families, (std::set<std::string>{"inter", "roboto"}));
  // This list keeps the order of first mention, the box's family before its span's, while the set
  // above is sorted by name.
  EXPECT_EQ(box.fonts->borrow()->pending_families, (std::vector<std::string>{"roboto", "inter"}));
  using Progress = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(plugin.load_progress(box.world), (Progress{0, 2}));
  EXPECT_FALSE(plugin.world_ready(box.world));
  // One family of two moves the progress, but the board becomes ready only when the last one is
  // there.
  load("roboto");
  EXPECT_EQ(plugin.load_progress(box.world), (Progress{1, 2}));
  EXPECT_FALSE(plugin.world_ready(box.world));
  load("inter");
  EXPECT_EQ(plugin.load_progress(box.world), (Progress{2, 2}));
  EXPECT_TRUE(plugin.world_ready(box.world));

  // Only the first preload with entities records the families.
  const Entity b = add("other");
  const Entity later[] = {b};
  plugin.preload(box.world, later);
  EXPECT_EQ(plugin.font_families, (std::set<std::string>{"inter", "roboto"}));
}

// Boxes in runs of one family and spans of others, some loaded: the preload records every
// family and asks for each one not loaded once, in the order the boxes name them.
TEST_F(TextPluginTest, PreloadAsksForEveryFamilyOnceInTheOrderFirstNamed) {
  const auto full = roboto_store();
  auto config = full.config;
  for (const char* id : {"inter", "mono"}) {
    auto info = config.fonts.front();
    info.id = id;
    config.fonts.push_back(info);
  }
  const std::vector<std::string> pool = {"roboto", "inter", "mono", "other"};
  // The fixed seed repeats the same rounds on each run, so the round number in a failure is enough
  // to find the case again.
  std::mt19937 rng(3403);
  for (int round = 0; round < 60; ++round) {
    // A new loader each round also clears the pending list, which would otherwise still hold the
    // requests of the round before.
    plugin_text_element::FontLoader empty;
    empty.config = config;
    *box.fonts->borrow_mut() = std::move(empty);
    std::set<std::string> loaded;
    for (const auto& family : {pool[0], pool[1], pool[2]}) {  // "other" is no configured family
      // Each configured family is loaded in about one round out of three.
      if (rng() % 3 != 0) continue;
      loaded.insert(family);
      auto s = box.fonts->borrow_mut();
      for (std::uint8_t v : {0, 1}) {
        s->store_font_atlas_record({family, v}, full.sdf_atlases.at({"roboto", v}));
        s->store_font_atlas_record_b({family, v}, full.vector_atlases.at({"roboto", v}));
      }
    }
    std::vector<Entity> list;
    std::set<std::string> named;
    std::vector<std::string> asked;
    // Builds the expected result beside the boxes: named collects every family, asked only those
    // not loaded and not asked for yet. With roboto loaded, a roboto box with an inter span
    // followed by a mono box gives inter, mono.
    const auto name = [&](const std::string& family) {
      named.insert(family);
      if (!loaded.contains(family) && std::ranges::find(asked, family) == asked.end()) asked.push_back(family);
    };
    std::string family = pool[rng() % pool.size()];
    // From 0 to 39 boxes. With 0 the list is empty, and the preload must then record no family.
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      // The family is drawn again for about one box in five, which gives the runs of equal
      // families.
      if (rng() % 5 == 0) family = pool[rng() % pool.size()];
      std::optional<std::string> span;
      if (rng() % 4 == 0) span = pool[rng() % pool.size()];
      list.push_back(add(family, span));
      // The box's family has to be named before the span's, since the order of requests is
      // compared as well.
      name(family);
      if (span) name(*span), name(*span);  // a paragraph's span, then a list item's
    }
    // A plugin that has already recorded its families would ignore this round's list. Boxes from
    // earlier rounds stay in the world, but they are not in the list and so must not count.
    TextPlugin fresh;
    fresh.preload(box.world, list);
    ASSERT_EQ(fresh.font_families, list.empty() ? std::set<std::string>{} : named) << "round " << round;
    ASSERT_EQ(box.fonts->borrow()->pending_families, asked) << "round " << round;
  }
}

TEST_F(TextPluginTest, WithoutAFontStoreRecordedFamiliesAreNotReady) {
  // This world has no font store; the one from the fixture belongs to another world.
  core::World world;
  TextPlugin p;
  // Set by hand to stand for a preload that has already run. With no family recorded there is
  // nothing to wait for, so the missing store does not matter yet.
  p.families_recorded = true;
  EXPECT_TRUE(p.world_ready(world));  // nothing recorded
  p.font_families = {"roboto"};
  EXPECT_FALSE(p.world_ready(world));
  EXPECT_EQ(p.load_progress(world), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
}

TEST_F(TextPluginTest, TheEmojiAtlasIsWantedOnceABoardHasATextBox) {
  plugin.attach_world(box.world);
  EXPECT_FALSE(box.world.resources().contains<plugin_svg::EmojiAtlasWanted>());
  // Neither attaching nor updating asks for the atlas while the world has no text box, so the
  // check has to be made again on later updates.
  plugin.update_world(box.world, {});
  EXPECT_FALSE(box.world.resources().contains<plugin_svg::EmojiAtlasWanted>());
  add("roboto");  // the board started empty: its first box still gets emoji
  plugin.update_world(box.world, {});
  EXPECT_TRUE(box.world.resources().contains<plugin_svg::EmojiAtlasWanted>());

  TextBoxWorld loaded;
  // Here the box is present before the plugin is attached, and attaching alone must make the
  // request.
  loaded.spawn(text_box_content_new(10));
  TextPlugin other;
  other.attach_world(loaded.world);
  EXPECT_TRUE(loaded.world.resources().contains<plugin_svg::EmojiAtlasWanted>());
}

TEST_F(TextPluginTest, TheRenderPluginWatchesTextBoxesAndAnimatesWhileLayoutIsOwed) {
  const Entity a = add("roboto");
  EXPECT_TRUE(plugin.draws_entity(box.world, a));
  EXPECT_FALSE(plugin.draws_entity(box.world, box.world.spawn_empty_entity()));
  EXPECT_EQ(plugin.watched_component_types().size(), 2u);
  EXPECT_EQ(plugin.id(), "text");
  EXPECT_FALSE(plugin.is_animating());
  // An entry put in by hand is enough: a box waiting for its layout keeps the plugin animating, so
  // that it is called again.
  plugin.pending.push_back(a);
  EXPECT_TRUE(plugin.is_animating());
}

TEST_F(TextPluginTest, ElementPropsCarryTheRecordAndTheRotation) {
  const Entity e = box.world.spawn_empty_entity();
  ASSERT_TRUE(text_content_from_json(box.world, e, json{{"text", "hi"}, {"fontSize", 20}}));
  // The entity started out empty, so the transform used here comes from text_content_from_json,
  // which must run first.
  box.world.get_mut<core::Transform>(e)->rotation = 0.5f;
  box.content(e).is_editing = true;  // the editing record carries the font metrics
  const auto props = text_element_props(box.world, e);
  ASSERT_TRUE(props);
  EXPECT_EQ((*props)["text"]["fontSize"], 20.0);
  // 0.5 has an exact binary form, so the float in the transform equals the double in the JSON.
  EXPECT_EQ((*props)["text"]["rotation"], 0.5);
  EXPECT_TRUE((*props)["text"].contains("renderedFontSize")) << "the font store gives the metrics";
  (void)box.world.insert(e, core::SuppressInlineText{});
  // The marker takes the props away from an entity that still has its text; the next check covers
  // one that has none.
  EXPECT_FALSE(text_element_props(box.world, e));
  EXPECT_FALSE(text_element_props(box.world, box.world.spawn_empty_entity()));
}

TEST_F(TextPluginTest, TheDescriptorRegistersTheFactoryAndAppliesFormatCommands) {
  const auto d = make_descriptor();
  core::ComponentRegistry registry;
  d->register_factories(registry);
  ASSERT_NE(registry.lookup("text.content"), nullptr);
  // The element type has to lead to the name under which the factory was registered.
  EXPECT_EQ(registry.element_type_component("text"), "text.content");

  const Entity locked = add("roboto"), open = add("roboto");
  (void)box.world.insert(locked, core::Locked{});
  EXPECT_TRUE(d->owns_entity(box.world, open));
  // Both boxes were built alike, so one copy serves as the earlier state of both.
  const auto before = box.content(locked).blocks;
  const Entity both[] = {locked, open};
  d->apply_props(box.world, both, json{{"format", "bold"}, {"value", true}});
  // A locked box is left out without stopping the command: the open one after it in the list is
  // still formatted.
  EXPECT_EQ(box.content(locked).blocks, before);
  EXPECT_NE(box.content(open).blocks, before);
}

}  // namespace
