// The "video" tool: options field by field, the spawn on the next frame, the click, Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/video-element/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;

// The camera stands away from the origin, so a card placed at the view centre can be told from one
// left at zero.
struct ToolBoard : tarvel::testing::ToolDriver<VideoTool> {
  ToolBoard() { input.camera_position = {-70, 30}; }
};

// Setting the spawn option places nothing by itself; the next update returns the card and clears
// the request, so a second update returns none. Neither width nor height is set here, so the 320
// by 180 in the expected card are the tool's own defaults.
TEST(VideoTool, ASpawnPlacesOneCardAtTheViewCentreOnTheNextFrame) {
  ToolBoard b;
  b.tool.apply_options({{"url", "https://h/a.mp4"}, {"spawn", true}});
  const core::ToolResponse r = b.tool.update(b.ctx);
  const auto card = tarvel::testing::spawned_one(r);
  ASSERT_TRUE(card);
  EXPECT_EQ(*card, (json{{"type", "video.source"}, {"url", "https://h/a.mp4"}, {"poster_url", ""}, {"object_key", ""},
                         {"poster_object_key", ""}, {"filename", ""}, {"duration", 0.0}, {"width", 320.0},
                         {"height", 180.0}, {"x", -70.0}, {"y", 30.0}, {"zIndex", 1}}));
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(tarvel::testing::spawned_one(b.tool.update(b.ctx)) == std::nullopt) << "one frame only";
}

TEST(VideoTool, OptionsSetFieldByField) {
  struct Row {
    json options;
    std::string url, poster;
    float duration, width, height;
    bool spawn;
  };
  // Each row goes on top of the same first options, so a value equal to those means the new option
  // was ignored. A blank url is ignored, but " b " is kept with its spaces, and an empty
  // poster_url does clear the poster. Duration -5 becomes 0 and width 0.5 becomes 1, while 1e39
  // lies beyond the range of a float and leaves 640.
  const Row rows[] = {
      {{{"url", "   "}}, "first", "p", 2, 640, 360, false},
      {{{"duration", -5}}, "first", "p", 0, 640, 360, false},
      {{{"duration", "7"}}, "first", "p", 2, 640, 360, false},
      {{{"width", 0.5}, {"height", -3}}, "first", "p", 2, 1, 1, false},
      {{{"width", 1280}, {"height", 720}}, "first", "p", 2, 1280, 720, false},
      {{{"width", 1e39}}, "first", "p", 2, 640, 360, false},
      {{{"spawn", "true"}}, "first", "p", 2, 640, 360, false},
      {{{"spawn", 1}}, "first", "p", 2, 640, 360, false},
      {{{"poster_url", ""}, {"url", " b "}}, " b ", "", 2, 640, 360, false},
  };
  // A fresh board for each row keeps one row's options out of the next.
  for (const Row& row : rows) {
    ToolBoard b;
    b.tool.apply_options({{"url", "first"}, {"poster_url", "p"}, {"duration", 2}, {"width", 640}, {"height", 360}});
    b.tool.apply_options(row.options);
    EXPECT_EQ(b.tool.url, row.url) << row.options;
    EXPECT_EQ(b.tool.poster_url, row.poster) << row.options;
    EXPECT_EQ(b.tool.duration, row.duration) << row.options;
    EXPECT_EQ(b.tool.width, row.width) << row.options;
    EXPECT_EQ(b.tool.height, row.height) << row.options;
    EXPECT_EQ(b.tool.spawn, row.spawn) << row.options;
  }
  ToolBoard b;
  b.tool.apply_options({{"spawn", true}});
  b.tool.apply_options({{"spawn", false}});
  EXPECT_TRUE(b.tool.spawn) << "false clears nothing";
  EXPECT_FALSE(tarvel::testing::spawned_one(b.tool.update(b.ctx))) << "no url, nothing placed";
  EXPECT_FALSE(b.tool.spawn) << "the frame clears the flag";
}

TEST(VideoTool, PressesAndKeys) {
  ToolBoard b;
  // Without a url the press is still consumed, yet it places nothing and keeps the tool selected.
  core::ToolResponse r = b.press(5, 6);
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_FALSE(r.next_tool);
  b.tool.apply_options({{"url", "u"}, {"filename", "f"}, {"poster_object_key", "pk"}});
  // The url is set by now, so it is the third argument, 2, that leaves this press unconsumed.
  r = b.press(5, 6, 2);
  EXPECT_FALSE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
  r = b.press(100, 50);
  const auto card = tarvel::testing::spawned_one(r);
  ASSERT_TRUE(card);
  // A pressed card takes its x from the press, not from the camera at -70.
  EXPECT_EQ((*card)["x"], 100.0);
  EXPECT_EQ((*card)["filename"], "f");
  EXPECT_EQ((*card)["poster_object_key"], "pk");
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(tarvel::testing::spawned_one(b.press(1, 1))) << "the options stay for the next card";
  EXPECT_EQ(b.key("Escape").next_tool, "select");
  EXPECT_FALSE(b.key("ArrowLeft").next_tool);
}

}  // namespace
}  // namespace tarvel::plugin_video_element
