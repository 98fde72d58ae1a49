// The layout tool: the container a drag or a click makes, and the events that make nothing.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/tool.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

// Keeps one tool, input and state across calls, so a press, a move and a release act on the same
// drag.
struct Drawing {
  core::World world;
  core::InputState input;
  core::ToolState state;
  plugin_layout::LayoutTool tool;
  // The position reaches the tool through the input state, not the event, so it must be set before
  // handle_input runs.
  core::ToolResponse at(float x, float y, const core::ToolInputEvent& e) {
    input.world_position = {x, y};
    core::ToolContext ctx{world, input, {}, state};
    return tool.handle_input(ctx, e);
  }
  static core::PointerUp up(std::uint16_t button = 0) {
    core::PointerUp u;
    u.button = button;
    return u;
  }
  static core::PointerDown down() { return core::PointerDown{}; }
};

// Anything but exactly one command gives an empty array, so the caller's size check fails before a
// component is indexed.
json spawned(const core::ToolResponse& r) {
  json out = json::array();
  if (r.commands.size() != 1) return out;
  for (const auto& c : r.commands[0].as<core::WorldCommand::Spawn>()->components) out.push_back(c.get());
  return out;
}

TEST(LayoutTool, ADragOrAClickMakesTheContainer) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    json position, size;
  };
  // The position is the centre of the dragged box: from 100, 100 to 40, 300 gives (100 + 40) / 2 =
  // 70 and (100 + 300) / 2 = 200, sized 60 × 200. With the default size the press point itself is
  // the centre, so the first case stays at 0, 0 rather than 5, 25.
  const Case cases[] = {
      {"10 × 50 is too small: the default size at the press", 0, 0, 10, 50, {0.0, 0.0}, {480.0, 320.0}},
      {"dragged up and left", 100, 100, 40, 300, {70.0, 200.0}, {60.0, 200.0}},
      {"a click", 5, 7, 5, 7, {5.0, 7.0}, {480.0, 320.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d;
    EXPECT_TRUE(d.at(c.x0, c.y0, Drawing::down()).consumed);
    EXPECT_TRUE(d.at(c.x1, c.y1, core::PointerMove{}).consumed);
    const auto r = d.at(c.x1, c.y1, Drawing::up());
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(r.next_tool, "select");
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_EQ(r.commands[0].entity(), 0u) << "the host names the new element";
    const json components = spawned(r);
    ASSERT_EQ(components.size(), 5u);
    // Components are checked by index, so their order in the spawn command is part of what this
    // test fixes.
    EXPECT_EQ(components[0], (json{{"type", "entity_type"}, {"entity_type", "layout"}}));
    EXPECT_EQ(components[1], (json{{"type", "disable-shape-text"}}));
    EXPECT_EQ(components[2]["mode"], "grid");
    EXPECT_EQ(components[2]["padding"]["left"], 24.0);
    EXPECT_EQ(components[3]["position"], c.position);
    EXPECT_EQ(components[4]["size"], c.size);
    EXPECT_EQ(components[4]["fillColor"], "#F8FAFC40");
    EXPECT_EQ(components[4]["strokeColor"], "#94A3B8");
    // The release must also take away the frame that the move drew.
    EXPECT_TRUE(d.state.overlays.empty());
  }
}

TEST(LayoutTool, EscapeOtherButtonsAndMovesWithoutADrag) {
  Drawing d;
  EXPECT_FALSE(d.at(10, 10, core::PointerMove{}).consumed) << "no drag: not the tool's";
  EXPECT_TRUE(d.state.overlays.empty());
  d.at(0, 0, Drawing::down());
  d.at(50, 50, core::PointerMove{});
  ASSERT_EQ(d.state.overlays.size(), 1u);
  const auto* frame = std::get_if<core::SelectionFrameItem>(&d.state.overlays[0]);
  ASSERT_TRUE(frame);
  // The frame runs from the press at 0 to the pointer at 50.
  EXPECT_EQ(frame->max_x, 50);
  EXPECT_TRUE(d.at(50, 50, Drawing::up(2)).commands.empty()) << "another button's release keeps the drag";
  EXPECT_TRUE(d.tool.dragging);
  core::KeyDown escape;
  escape.key = escape.code = "Escape";
  const auto r = d.at(50, 50, escape);
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(r.next_tool) << "the tool stays";
  EXPECT_TRUE(d.state.overlays.empty());
  // Escape ended the drag, so the left button's later release must not spawn a container.
  EXPECT_TRUE(d.at(50, 50, Drawing::up()).commands.empty());
  EXPECT_FALSE(d.at(50, 50, escape).consumed) << "Escape without a drag is not the tool's";
}

}  // namespace
