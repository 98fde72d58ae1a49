// The task-card tool: a primary press places a blank card, "spawn" one at the view centre,
// options, other input, Escape.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/task-card/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;

using ToolBoard = tarvel::testing::ToolDriver<TaskCardTool>;

// Drives the task-card tool through `ToolDriver` and reads the `ToolResponse` it returns. The tool
// does not change the world in these tests: a card is a paste request, centred on the pressed
// point or on the camera, and `next_tool` hands control back to "select". Options last between
// calls, so the order of `apply_options`, `press` and `update` matters.
TEST(TaskCardTool, APrimaryPressPlacesABlankCardOpenForTyping) {
  ToolBoard b;
  const core::ToolResponse r = b.press(100, 50);
  EXPECT_EQ(tarvel::testing::pasted(r), (json{{"type", "task-card"}, {"title", ""}, {"color", "#4C6FFF"}, {"width", 340},
                                     {"height", 168}, {"x", 100.0}, {"y", 50.0}, {"zIndex", 1}}));
  EXPECT_TRUE(r.paste_entities[0].select);
  EXPECT_TRUE(r.paste_entities[0].edit);
  EXPECT_FALSE(r.paste_entities[0].source_id);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.commands.empty());
}

TEST(TaskCardTool, OptionsChooseTheColourAndAskForOneCardAtTheViewCentre) {
  ToolBoard b;
  b.tool.apply_options({{"color", "#FF0000"}});
  // A blank string and a number are both ignored as colours, so the red set before them stays.
  b.tool.apply_options({{"color", "   "}});
  b.tool.apply_options({{"color", 7}});
  EXPECT_EQ(tarvel::testing::pasted(b.press(0, 0))["color"], "#FF0000");

  b.input.camera_position = {400, 300};
  // Moving the camera places nothing by itself; `update` acts only once a spawn has been asked
  // for.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  b.tool.apply_options({{"spawn", true}});
  b.tool.apply_options({{"spawn", false}});  // cancels nothing
  const json placed = tarvel::testing::pasted(b.tool.update(b.ctx));
  EXPECT_EQ(placed["x"], 400.0);
  EXPECT_EQ(placed["y"], 300.0);
  // The first update uses the request up, so one `spawn` gives one card however many updates
  // follow.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
}

TEST(TaskCardTool, OtherInputIsLeftAloneAndEscapeReturnsToSelect) {
  ToolBoard b;
  const core::ToolResponse secondary = b.press(0, 0, 2);
  EXPECT_TRUE(secondary.paste_entities.empty());
  // A press the tool has no use for must be reported as not consumed, so that it stays available
  // to others.
  EXPECT_FALSE(secondary.consumed);
  EXPECT_FALSE(b.tool.handle_input(b.ctx, core::PointerMove{}).consumed);
  core::KeyDown a;
  a.key = a.code = "KeyA";
  EXPECT_FALSE(b.tool.handle_input(b.ctx, a).consumed);
  core::KeyDown esc;
  esc.key = esc.code = "Escape";
  const core::ToolResponse r = b.tool.handle_input(b.ctx, esc);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.paste_entities.empty());
}

}  // namespace
}  // namespace tarvel::plugin_task_card
