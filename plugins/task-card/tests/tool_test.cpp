// The task-card tool: a primary press places a blank card, "spawn" one at the view centre,
// options, other input, Escape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/tool.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;

struct ToolBoard {
  core::World world;
  core::InputState input;
  core::ToolState state;
  TaskCardTool tool;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};

  core::ToolResponse down(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerDown e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
};

json only_component(const core::ToolResponse& r) {
  EXPECT_EQ(r.paste_entities.size(), 1u);
  if (r.paste_entities.size() != 1 || r.paste_entities[0].components.size() != 1) return json();
  return r.paste_entities[0].components[0].get();
}

TEST(TaskCardTool, APrimaryPressPlacesABlankCardOpenForTyping) {
  ToolBoard b;
  const core::ToolResponse r = b.down(100, 50);
  EXPECT_EQ(only_component(r), (json{{"type", "task-card"}, {"title", ""}, {"color", "#4C6FFF"}, {"width", 340},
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
  b.tool.apply_options({{"color", "   "}});
  b.tool.apply_options({{"color", 7}});
  EXPECT_EQ(only_component(b.down(0, 0))["color"], "#FF0000");

  b.input.camera_position = {400, 300};
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
  b.tool.apply_options({{"spawn", true}});
  b.tool.apply_options({{"spawn", false}});  // cancels nothing
  const json placed = only_component(b.tool.update(b.ctx));
  EXPECT_EQ(placed["x"], 400.0);
  EXPECT_EQ(placed["y"], 300.0);
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
}

TEST(TaskCardTool, OtherInputIsLeftAloneAndEscapeReturnsToSelect) {
  ToolBoard b;
  const core::ToolResponse secondary = b.down(0, 0, 2);
  EXPECT_TRUE(secondary.paste_entities.empty());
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
