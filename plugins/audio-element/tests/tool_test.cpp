// The "audio" tool: options field by field, the spawn on the next frame, the click, Escape.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/audio-element/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;

struct ToolBoard : tarvel::testing::ToolDriver<AudioTool> {
  // The camera is off the origin on both axes, so a spawn that ignored it would not match the
  // expected x and y.
  ToolBoard() { input.camera_position = {-70, 30}; }
};

TEST(AudioTool, ASpawnPlacesOneCardAtTheViewCentreOnTheNextFrame) {
  ToolBoard b;
  b.tool.apply_options({{"url", "https://h/a.mp3"}, {"spawn", true}});
  // Setting the options places nothing by itself; the card comes out of this update.
  const core::ToolResponse r = b.tool.update(b.ctx);
  const auto card = tarvel::testing::spawned_one(r);
  ASSERT_TRUE(card);
  // The whole object is compared, so a missing or an extra key fails too. Position -70, 30 is the
  // camera's, and the options not given show their defaults.
  EXPECT_EQ(*card, (json{{"type", "audio.source"}, {"url", "https://h/a.mp3"}, {"object_key", ""}, {"filename", ""},
                         {"duration", 0.0}, {"width", 300.0}, {"height", 102.0}, {"x", -70.0}, {"y", 30.0},
                         {"zIndex", 1}}));
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(tarvel::testing::spawned_one(b.tool.update(b.ctx)) == std::nullopt) << "one frame only";
}

TEST(AudioTool, OptionsSetFieldByField) {
  struct Row {
    json options;
    std::string url, key;
    float duration;
    bool spawn;
  };
  // Each row starts from url "first", key "k" and duration 2. A blank url and values of the wrong
  // type are ignored, a negative duration becomes 0, an empty object_key is accepted, and " b "
  // keeps its spaces.
  const Row rows[] = {
      {{{"url", "   "}}, "first", "k", 2, false},
      {{{"duration", -5}}, "first", "k", 0, false},
      {{{"duration", "7"}}, "first", "k", 2, false},
      {{{"spawn", "true"}}, "first", "k", 2, false},
      {{{"spawn", 1}}, "first", "k", 2, false},
      {{{"object_key", ""}, {"url", " b "}}, " b ", "", 2, false},
  };
  for (const Row& row : rows) {
    ToolBoard b;
    b.tool.apply_options({{"url", "first"}, {"object_key", "k"}, {"duration", 2}});
    b.tool.apply_options(row.options);
    EXPECT_EQ(b.tool.url, row.url) << row.options;
    EXPECT_EQ(b.tool.object_key, row.key) << row.options;
    EXPECT_EQ(b.tool.duration, row.duration) << row.options;
    EXPECT_EQ(b.tool.spawn, row.spawn) << row.options;
  }
  // The spawn flag can be set by options but not cleared by them; an update clears it even when no
  // url lets a card be placed.
  ToolBoard b;
  b.tool.apply_options({{"spawn", true}});
  b.tool.apply_options({{"spawn", false}});
  EXPECT_TRUE(b.tool.spawn) << "false clears nothing";
  EXPECT_FALSE(tarvel::testing::spawned_one(b.tool.update(b.ctx))) << "no url, nothing placed";
  EXPECT_FALSE(b.tool.spawn) << "the frame clears the flag";
}

TEST(AudioTool, PressesAndKeys) {
  ToolBoard b;
  // Without a url the press is still consumed, but it places nothing and the tool stays active.
  core::ToolResponse r = b.press(5, 6);
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_FALSE(r.next_tool);
  b.tool.apply_options({{"url", "u"}, {"filename", "f"}});
  // Button 2 is left to others even though a url is now set.
  r = b.press(5, 6, 2);
  EXPECT_FALSE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
  r = b.press(100, 50);
  const auto card = tarvel::testing::spawned_one(r);
  ASSERT_TRUE(card);
  // The card lands on the pressed point, not on the camera position that a spawn uses.
  EXPECT_EQ((*card)["x"], 100.0);
  EXPECT_EQ((*card)["filename"], "f");
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(tarvel::testing::spawned_one(b.press(1, 1))) << "the options stay for the next card";
  // Escape leaves for the select tool, while a key the tool does not use asks for no change.
  EXPECT_EQ(b.key("Escape").next_tool, "select");
  EXPECT_FALSE(b.key("ArrowLeft").next_tool);
}

}  // namespace
}  // namespace tarvel::plugin_audio_element
