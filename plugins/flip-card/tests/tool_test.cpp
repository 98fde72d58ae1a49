// The flip-card tool: a press places a card of the chosen orientation, "spawn" one at the view
// centre on the next frame only, other input, Escape.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/flip-card/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using nlohmann::json;

using ToolBoard = tarvel::testing::ToolDriver<FlipCardTool>;

// Drives the tool through a ToolDriver and checks the ToolResponse it returns, since the tool asks
// for a card by way of paste_entities. Options are applied first, then a press or an update yields
// at most one card, and a press also hands control back to "select". Here an unknown orientation
// and a missing one both fall back to a vertical 300 by 420 card.
TEST(FlipCardTool, OrientationThenPress) {
  struct Case {
    json options;
    int width, height;
    const char* orientation;
  };
  const Case cases[] = {{{{"orientation", "horizontal"}}, 440, 300, "horizontal"},
                        {{{"orientation", "vertical"}}, 300, 420, "vertical"},
                        {{{"orientation", "sideways"}}, 300, 420, "vertical"},
                        {json::object(), 300, 420, "vertical"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    ToolBoard b;
    b.tool.apply_options(c.options);
    const core::ToolResponse r = b.press(100, 50);
    // The whole object is compared, so an extra or missing property fails too. Numbers compare by
    // value, so an integer width matches a float one.
    EXPECT_EQ(tarvel::testing::pasted(r),
              (json{{"type", "flip-card"}, {"x", 100.0}, {"y", 50.0}, {"width", c.width}, {"height", c.height},
                    {"orientation", c.orientation}, {"front", {{"text", ""}}}, {"back", {{"text", ""}}}, {"zIndex", 1}}));
    EXPECT_TRUE(r.paste_entities[0].select);
    EXPECT_TRUE(r.paste_entities[0].edit);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.consumed);
  }
}

// The "spawn" option needs no press: the next update places the card at the camera position, here
// (7, 8).
TEST(FlipCardTool, SpawnOnceAtTheViewCentre) {
  ToolBoard b;
  b.input.camera_position = {7, 8};
  b.tool.apply_options({{"spawn", true}});
  const json c = tarvel::testing::pasted(b.tool.update(b.ctx));
  EXPECT_EQ(c["x"], 7.0);
  EXPECT_EQ(c["y"], 8.0);
  // The request is used up by the first update; if it stayed set, every later frame would add
  // another card.
  EXPECT_TRUE(b.tool.update(b.ctx).paste_entities.empty());
}

TEST(FlipCardTool, OtherInputAndEscape) {
  ToolBoard b;
  // The third argument selects button 2. Such a press places nothing and stays unconsumed, leaving
  // it free for other handlers.
  const core::ToolResponse secondary = b.press(0, 0, 2);
  EXPECT_TRUE(secondary.paste_entities.empty());
  EXPECT_FALSE(secondary.consumed);
  core::KeyDown esc;
  esc.key = "Escape";
  const core::ToolResponse r = b.tool.handle_input(b.ctx, esc);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.paste_entities.empty());
}

}  // namespace
}  // namespace tarvel::plugin_flip_card
