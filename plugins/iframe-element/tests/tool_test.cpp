// The "iframe" tool: the pending component from the options, the spawn, the click and Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/iframe-element/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using nlohmann::json;

// Drives the embed tool through option maps, updates, presses and keys, and reads the entity it
// asks to spawn from its response. Options fill a pending embed, which is placed either by the
// next update, when a spawn was requested, or by a press on the board. The pending embed and the
// spawn flag are separate state, and the tests check how long each one lasts.
struct EmbedToolBoard : tarvel::testing::ToolDriver<IframeTool> {
  // Off the origin on both axes, so that a position taken from the camera differs from a default
  // of zero.
  EmbedToolBoard() { input.camera_position = {-70, 30}; }
};

TEST(EmbedTool, ASpawnPlacesTheSiteAtTheViewCentre) {
  EmbedToolBoard b;
  b.tool.apply_options({{"url", "u"}, {"spawn", true}});
  const core::ToolResponse r = b.tool.update(b.ctx);
  // Only the url was given: embed_url copies it, x and y come from the camera, and the rest are
  // defaults.
  EXPECT_EQ(tarvel::testing::spawned_one(r),
            (json{{"type", "iframe.source"}, {"url", "u"}, {"embed_url", "u"}, {"preview_url", ""},
                  {"preview_object_key", ""}, {"favicon_url", ""}, {"title", ""}, {"provider", ""}, {"kind", "site"},
                  {"width", 480.0}, {"height", 340.0}, {"zIndex", 1}, {"x", -70.0}, {"y", 30.0}}));
  EXPECT_EQ(r.next_tool, "select");
  // The first update used up the spawn request, so running again must not place a second embed.
  EXPECT_FALSE(tarvel::testing::spawned_one(b.tool.update(b.ctx)));
}

TEST(EmbedTool, OptionsWithoutAUrlKeepWhatWasSet) {
  struct Row {
    json options;
    bool spawn;
    json width;
    std::string kind;
  };
  // The first two rows lack a usable url and leave the earlier options whole, spawn included. The
  // others start afresh: only a boolean true requests a spawn, a width given as a string falls
  // back to 480, a width of 0 is kept, and the kind passes through unchecked.
  const Row rows[] = {
      {{{"url", ""}}, true, 480.0, "site"},
      {{{"title", "t"}}, true, 480.0, "site"},
      {{{"url", "v"}, {"spawn", "true"}}, false, 480.0, "site"},
      {{{"url", "v"}, {"spawn", 1}, {"kind", "VIDEO"}}, false, 480.0, "VIDEO"},
      {{{"url", "v"}, {"width", "500"}}, false, 480.0, "site"},
      {{{"url", "v"}, {"width", 0}}, false, 0, "site"},
  };
  for (const Row& row : rows) {
    EmbedToolBoard b;
    b.tool.apply_options({{"url", "u"}, {"spawn", true}});
    b.tool.apply_options(row.options);
    EXPECT_EQ(b.tool.spawn, row.spawn) << row.options;
    EXPECT_EQ((*b.tool.pending)["width"], row.width) << row.options;
    EXPECT_EQ((*b.tool.pending)["kind"], row.kind) << row.options;
  }
}

TEST(EmbedTool, PressesAndKeys) {
  EmbedToolBoard b;
  core::ToolResponse r = b.press(1, 2);
  EXPECT_FALSE(r.consumed) << "nothing pending: the empty answer";
  EXPECT_TRUE(r.commands.empty());
  core::KeyDown escape;
  escape.key = "Escape";
  EXPECT_EQ(b.tool.handle_input(b.ctx, escape).next_tool, "select");
  b.tool.apply_options({{"url", "u"}});
  // The third argument makes this a press that places nothing, although an embed is now pending.
  r = b.press(5, 6, 2);
  EXPECT_FALSE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
  r = b.press(100, 50);
  ASSERT_TRUE(tarvel::testing::spawned_one(r));
  // A press places the embed at its own point, not at the camera's.
  EXPECT_EQ((*tarvel::testing::spawned_one(r))["x"], 100.0);
  EXPECT_EQ((*tarvel::testing::spawned_one(r))["y"], 50.0);
  // Placing by press keeps the pending embed, so each further press puts down another copy.
  EXPECT_TRUE(tarvel::testing::spawned_one(b.press(1, 1))) << "the same embed again";
  // A request with nothing pending is dropped, not saved up; otherwise options set later would
  // spawn at once.
  b.tool.spawn = true;
  b.tool.pending.reset();
  EXPECT_FALSE(tarvel::testing::spawned_one(b.tool.update(b.ctx)));
  EXPECT_FALSE(b.tool.spawn);
}

}  // namespace
}  // namespace tarvel::plugin_iframe_element
