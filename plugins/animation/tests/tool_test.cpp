// The "animation" tool through the tool context: clicks and drags placing one element, the
// threshold between them, Escape, and the drag preview.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/tool.hpp"
#include "tool_driver.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

// The tool with a file chosen, as the palette's flyout leaves it.
struct ToolBoard : tarvel::testing::ToolDriver<plugin_animation::AnimationTool> {
  ToolBoard() { tool.apply_options(json{{"filePath", "Chemistry.json"}}); }
};

using tarvel::testing::spawned;

TEST(AnimationTool, PlacesByClickOrByTheDragsLargerSide) {
  struct Case {
    float x0, y0, x1, y1;
    float x, y, size;
  };
  const std::vector<Case> cases{
      {300, 120, 300, 120, 300, 120, 200},  // a click
      {0, 0, 20, 20, 20, 20, 200},          // 20 apart on both axes is still a click
      {0, 0, 20.5f, 0, 10.25f, 0, 20.5f},   // 20.5 on one axis is a drag
      {0, 0, 100, 40, 50, 20, 100},
      {100, 100, 0, 95, 50, 97.5f, 100},
      {0, 0, 15, -15, 15, -15, 200},  // the release position places a click
  };
  for (const Case& c : cases) {
    ToolBoard b;
    const core::ToolResponse r = b.drag(c.x0, c.y0, c.x1, c.y1);
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_EQ(spawned(r), (json{{"type", "animation"}, {"x", c.x}, {"y", c.y}, {"size", c.size},
                                {"filePath", "Chemistry.json"}}))
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    EXPECT_FALSE(b.tool.dragging);
  }
}

TEST(AnimationTool, OtherButtonsPassAndAMissingPathSwallowsThePress) {
  ToolBoard b;
  EXPECT_FALSE(b.press(0, 0, 2).consumed);
  EXPECT_FALSE(b.tool.dragging);
  EXPECT_FALSE(b.release(0, 0).consumed);

  b.press(0, 0);
  EXPECT_FALSE(b.release(0, 0, 1).consumed);
  EXPECT_TRUE(b.tool.dragging);

  plugin_animation::AnimationTool empty;
  b.ctx.state.overlays.clear();
  const core::ToolResponse r = empty.handle_input(b.ctx, core::PointerDown{});
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(empty.dragging);
  empty.apply_options(json{{"filePath", 7}});
  EXPECT_EQ(empty.file_path, "");
}

TEST(AnimationTool, EscapeReturnsToSelectWithoutAnElement) {
  for (bool dragging : {true, false}) {
    ToolBoard b;
    if (dragging) b.press(5, 5);
    const core::ToolResponse r = b.key("Escape");
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(r.next_tool, "select");
    EXPECT_TRUE(r.commands.empty());
    EXPECT_FALSE(b.tool.dragging);
    EXPECT_FALSE(b.release(5, 5).consumed);
  }
  ToolBoard b;
  EXPECT_FALSE(b.key("a").consumed);
}

TEST(AnimationTool, EachFrameOfADragShowsOneRectangleAndNoneAfter) {
  ToolBoard b;
  b.press(10, 10);
  b.move(-30, 50);
  b.tool.update(b.ctx);
  b.tool.update(b.ctx);
  EXPECT_EQ(b.state.overlays, (std::vector<core::OverlayItem>{core::OutlineRect{-30, 10, 10, 50}}));
  // The release hands over to "select", whose frames never run this tool's step.
  b.release(-30, 50);
  EXPECT_TRUE(b.state.overlays.empty());
  b.tool.update(b.ctx);
  EXPECT_TRUE(b.state.overlays.empty());
  for (bool escape : {true, false}) {
    b.press(0, 0);
    b.move(30, 30);
    b.tool.update(b.ctx);
    ASSERT_EQ(b.state.overlays.size(), 1u);
    if (escape) b.key("Escape");
    else b.tool.deactivate(b.ctx);
    EXPECT_TRUE(b.state.overlays.empty()) << escape;
  }
}

}  // namespace
