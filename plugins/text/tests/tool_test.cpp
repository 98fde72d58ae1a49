// The text tool: input sequences to the spawned text box and the preview slot.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/fresh_box.hpp"
#include "tarvel/plugins/text/tool.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using nlohmann::json;

// One event together with the input state the tool sees while handling it. handled is the expected
// consumed flag of the response.
struct Step {
  core::ToolInputEvent event;
  float x = 0, y = 0;  // the pointer in world units
  bool primary_held = false;
  bool handled = true;
};

core::ToolInputEvent down(std::uint16_t button = 0) {
  core::PointerDown d;
  d.button = button;
  return d;
}
core::ToolInputEvent move() { return core::PointerMove{}; }
core::ToolInputEvent up(std::uint16_t button = 0) {
  core::PointerUp u;
  u.button = button;
  return u;
}
// Fills code and key with the same string, which is enough for Escape and for a key the tool
// ignores.
core::ToolInputEvent key(std::string code) {
  core::KeyDown k;
  k.code = k.key = std::move(code);
  return k;
}

// An empty spawned means that the sequence must create nothing.
struct ToolCase {
  const char* name;
  std::vector<Step> steps;
  std::optional<json> spawned;  // the component of the one spawn, if any
  bool switches_to_select;
};

// Without h the height key is left out, not set to null. The spawned component is compared as
// whole JSON, so an extra or missing key fails the case.
json box(float x, float y, float w, std::optional<float> h = std::nullopt) {
  json c{{"type", "text.content"}, {"x", x}, {"y", y}, {"width", w}, {"text", ""}, {"fontSize", 16}};
  if (h) c["height"] = *h;
  return c;
}

class TextToolInput : public ::testing::TestWithParam<ToolCase> {};

// Feeds all steps of a case to one tool, so a drag carries over from step to step, and judges the
// spawn by the response to the last one.
TEST_P(TextToolInput, SpawnsTheBoxTheSequenceDraws) {
  core::World world;
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, {}, state};
  TextTool tool;
  core::ToolResponse last;
  for (const Step& s : GetParam().steps) {
    // Position and buttons are set before the event is handed over, because a move event carries
    // neither and the tool has to take them from the context.
    input.world_position = {s.x, s.y};
    input.pressed_buttons.clear();
    if (s.primary_held) input.pressed_buttons.insert(0);
    last = tool.handle_input(ctx, s.event);
    EXPECT_EQ(last.consumed, s.handled) << GetParam().name;
    if (s.handled) continue;
    // An event the tool does not consume must also leave no trace in the response: no commands, no
    // box and no change of tool.
    EXPECT_TRUE(last.commands.empty() && last.paste_entities.empty() && !last.next_tool);
  }
  EXPECT_TRUE(last.commands.empty());
  if (GetParam().spawned) {
    // The host spawns it selected and in editing: the keys typed next land in it.
    ASSERT_EQ(last.paste_entities.size(), 1u);
    const core::PasteSpawn& spawn = last.paste_entities[0];
    ASSERT_EQ(spawn.components.size(), 1u);
    EXPECT_EQ(spawn.components[0].get(), *GetParam().spawned);
    EXPECT_TRUE(spawn.select);
    EXPECT_TRUE(spawn.edit);
    EXPECT_TRUE(world.resources().contains<FreshTextBoxWanted>()) << "the box's first editing is watched";
  } else {
    EXPECT_TRUE(last.paste_entities.empty());
  }
  // Compares two truth values, so a case that expects no switch fails if the tool asks for select.
  EXPECT_EQ(last.next_tool == std::optional<std::string>("select"), GetParam().switches_to_select);
  if (GetParam().switches_to_select) {
    EXPECT_FALSE(state.has_named(core::kPolylinePreviewState));
    EXPECT_FALSE(tool.state.dragging);
  }
}

// A drag gives the box its smaller corner and its size, whichever way it went: (110, 70) to (10,
// 20) is a box at (10, 20), 100 by 50. A drag of 30 by 10 or of exactly 20 by 20 still counts as a
// click, which puts a box 200 wide with no height at the release point.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TextToolInput,
    ::testing::Values(
        ToolCase{"click", {{down(), 10, 20}, {up(), 10, 20}}, box(10, 20, 200), true},
        ToolCase{"drag", {{down(), 10, 20}, {move(), 60, 40, true}, {move(), 110, 70, true}, {up(), 110, 70}},
                 box(10, 20, 100, 50.0f), true},
        ToolCase{"drag right to left", {{down(), 110, 70}, {move(), 10, 20, true}, {up(), 10, 20}},
                 box(10, 20, 100, 50.0f), true},
        ToolCase{"30 by 10 is a click at the release point",
                 {{down(), 10, 20}, {move(), 40, 30, true}, {up(), 40, 30}}, box(40, 30, 200), true},
        ToolCase{"exactly 20 each way is a click", {{down(), 0, 0}, {move(), 20, 20, true}, {up(), 20, 20}},
                 box(20, 20, 200), true},
        ToolCase{"the right button during a drag changes nothing",
                 {{down(), 10, 20},
                  {move(), 110, 70, true},
                  {down(2), 500, 500, true, false},
                  {up(2), 500, 500, true, false},
                  {up(), 110, 70}},
                 box(10, 20, 100, 50.0f), true},
        ToolCase{"escape during a drag creates nothing",
                 {{down(), 10, 20}, {move(), 110, 70, true}, {key("Escape")}}, std::nullopt, true},
        ToolCase{"moves without a drag are not handled", {{move(), 10, 20, true, false}}, std::nullopt, false},
        ToolCase{"a move without the button held is not handled",
                 {{down(), 10, 20}, {move(), 110, 70, false, false}}, std::nullopt, false},
        ToolCase{"a release without a press is not handled", {{up(), 10, 20, false, false}}, std::nullopt, false},
        ToolCase{"other keys are not handled", {{key("KeyA"), 0, 0, false, false}}, std::nullopt, false}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "30 by 10 is a click" turns
      // into "30_by_10_is_a_click". Two cases must not become equal this way, as names have to be
      // unique.
      std::string n = info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Drags up and to the left, so the corners expected below also show that the rectangle is put in
// order: they start at the smaller corner (10, 20), not at the press point.
TEST(TextTool, ShowsTheDraggedRectangleAsAClosedPolyline) {
  core::World world;
  core::InputState input;
  core::ToolState state;
  core::ToolContext ctx{world, input, {}, state};
  TextTool tool;
  input.world_position = {110, 70};
  (void)tool.handle_input(ctx, down());
  EXPECT_EQ(state.cursor, core::Cursor::named(core::CursorKind::crosshair));
  input.world_position = {10, 20};
  // The move is handled only while button 0 is held; without this line there would be no preview.
  input.pressed_buttons.insert(0);
  (void)tool.handle_input(ctx, move());
  const auto* preview = state.named<core::PolylinePreview>(core::kPolylinePreviewState);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(*preview, (core::PolylinePreview{{{10, 20}, {110, 20}, {110, 70}, {10, 70}},
                                             {0.12f, 0.47f, 0.92f, 1.0f}, 0, 0, 2.0f, true}));
  // Leaves the tool in the middle of the drag, with no release: the preview, the drag and the
  // crosshair all have to be gone afterwards.
  tool.deactivate(ctx);
  EXPECT_FALSE(state.has_named(core::kPolylinePreviewState));
  EXPECT_FALSE(tool.state.dragging);
  EXPECT_EQ(state.cursor, core::Cursor::named(core::CursorKind::default_));
  EXPECT_EQ(tool.id(), "text");
  EXPECT_EQ(tool.shortcut(), "KeyT");
}

}  // namespace
