// The "svg" tool through the tool context: clicks and drags placing one icon, the threshold
// between them, the preview, Escape and the options.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/svg/tool.hpp"
#include "tool_driver.hpp"

namespace tarvel::plugin_svg {
namespace {

using nlohmann::json;
using tarvel::testing::spawned;

// A driver whose tool already has an icon and an atlas, so a press can start a drag. The size is
// left at the tool's default of 48 by 48.
struct IconBoard : tarvel::testing::ToolDriver<IconTool> {
  IconBoard() { tool.apply_options(json{{"iconName", "star"}, {"atlas", "/assets/svg/icons.atlas"}}); }
};

// The command expected for one placed icon; x and y are its centre.
json icon(float w, float h, float x, float y) {
  return {{"type", "svg.icon"}, {"icon", "star"}, {"atlas", "/assets/svg/icons.atlas"},
          {"width", w},         {"height", h},    {"x", x},
          {"y", y}};
}

TEST(IconTool, PlacesByClickOrByTheDraggedRectangle) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    json placed;
  };
  // The dragged box sets the size only when both sides are above 20; otherwise the default size is
  // placed at the release point. From (200, 200) to (100, 120) the box is 100 by 80 around (150,
  // 160), whichever corner came first.
  const Case cases[] = {
      {"a click", 100, 50, 100, 50, icon(48, 48, 100, 50)},
      {"10 is not above 20", 0, 0, 30, 10, icon(48, 48, 30, 10)},
      {"exactly 20 on one axis", 0, 0, 20, 50, icon(48, 48, 20, 50)},
      {"either direction", 200, 200, 100, 120, icon(100, 80, 150, 160)},
  };
  for (const Case& c : cases) {
    IconBoard b;
    const core::ToolResponse r = b.drag(c.x0, c.y0, c.x1, c.y1);
    EXPECT_TRUE(r.consumed) << c.name;
    EXPECT_EQ(r.next_tool, "select") << c.name;
    EXPECT_EQ(spawned(r), c.placed) << c.name;
    EXPECT_FALSE(b.state.has_named(kSvgPreviewState)) << c.name;
  }
  // The last move's place spans the box, not the release's.
  IconBoard b;
  // The box from (0, 0) to (100, 60) has its centre at (50, 30), and the later release at (300,
  // 300) leaves it alone.
  b.press(0, 0);
  b.move(100, 60);
  EXPECT_EQ(spawned(b.release(300, 300)), icon(100, 60, 50, 30));
}

TEST(IconTool, TheDragShowsItsPreviewAndEscapeEndsIt) {
  IconBoard b;
  b.press(10, 10);
  EXPECT_TRUE(b.move(50, 70).consumed);
  const auto* preview = b.state.named<SvgPreview>(kSvgPreviewState);
  ASSERT_NE(preview, nullptr);
  // From (10, 10) to (50, 70) the preview is centred on (30, 40) and measures 40 by 60.
  EXPECT_EQ(*preview, (SvgPreview{"star", "/assets/svg/icons.atlas", 30, 40, 40, 60}));
  EXPECT_TRUE(b.state.changed);
  const core::ToolResponse r = b.key("Escape");
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(r.next_tool, "select");
  EXPECT_TRUE(r.commands.empty());
  EXPECT_FALSE(b.state.has_named(kSvgPreviewState));
  EXPECT_FALSE(b.tool.dragging);
  // Escape has ended the drag, so the release that follows places nothing.
  EXPECT_TRUE(b.release(50, 70).commands.empty());

  // Without an icon a press is swallowed and starts nothing.
  tarvel::testing::ToolDriver<IconTool> none;
  EXPECT_TRUE(none.press(0, 0).consumed);
  EXPECT_FALSE(none.tool.dragging);
  const core::ToolResponse after = none.release(0, 0);
  // With no drag begun, the release is left for others to handle, unlike the press.
  EXPECT_FALSE(after.consumed);
  EXPECT_TRUE(after.commands.empty());
  // Other buttons and keys pass.
  EXPECT_FALSE(b.press(0, 0, 2).consumed);
  EXPECT_FALSE(b.key("KeyA").consumed);
}

TEST(IconTool, Options) {
  struct Case {
    const char* name;
    json options;
    std::string icon;
    std::string atlas;
    float width, height;
  };
  // Each case is applied over the board's own options, so what it leaves out or gives in the wrong
  // kind keeps its value. Sizes are raised to at least 1, and size sets both sides: 0.5 gives 1 by
  // 1.
  const Case cases[] = {
      {"size below one", {{"size", 0.5}}, "star", "/assets/svg/icons.atlas", 1, 1},
      {"size wins over width", {{"width", 10}, {"size", 64}}, "star", "/assets/svg/icons.atlas", 64, 64},
      {"only an atlas keeps the icon", {{"atlas", "/e.atlas"}}, "star", "/e.atlas", 48, 48},
      {"a numeric iconName falls to icon", {{"iconName", 5}, {"icon", "moon"}}, "moon", "/assets/svg/icons.atlas", 48, 48},
      {"wrong kinds are ignored", {{"width", "10"}, {"atlas", 3}}, "star", "/assets/svg/icons.atlas", 48, 48},
      {"width and height", {{"width", 10}, {"height", 0}}, "star", "/assets/svg/icons.atlas", 10, 1},
  };
  for (const Case& c : cases) {
    IconBoard b;
    b.tool.apply_options(c.options);
    EXPECT_EQ(b.tool.icon_name, c.icon) << c.name;
    EXPECT_EQ(b.tool.atlas, c.atlas) << c.name;
    EXPECT_EQ(b.tool.width, c.width) << c.name;
    EXPECT_EQ(b.tool.height, c.height) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::plugin_svg
