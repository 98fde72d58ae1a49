// The laser pointer tool on an injected clock: its options, the events it
// answers, the local trail it records and prunes, and deactivation.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/laser_trail.hpp"
#include "tarvel/core/tools/tool_manager.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/laser.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;

// `options` goes to apply_options as it stands, and `color` is what the tool must hold afterwards,
// the default where the options are to be ignored.
struct OptionCase {
  const char* name;
  json options;
  std::array<float, 3> color;
};

class LaserOptions : public ::testing::TestWithParam<OptionCase> {};

// Each case starts from a new tool, so an ignored option shows up as the untouched default colour.
TEST_P(LaserOptions, ColourFromExactlyThreeNumbers) {
  const OptionCase& c = GetParam();
  LaserTool tool;
  tool.apply_options(c.options);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(tool.color[i], c.color[i], 1e-6) << i;
}

constexpr std::array<float, 3> kDefault = kLaserDefaultColor;
// 1/255 as a float, the factor that turns a byte channel into the 0 to 1 range.
constexpr float kByte = 0.003921569f;

// Entries that are not numbers are skipped before counting, so "red", 0, 0.5, 1 still gives three
// channels, while two or four numbers leave the default. One value above 1 makes the whole colour
// count as bytes: in 0.5, 1, 1.5 every channel is scaled, and 1 becomes about 0.0039 instead of
// staying full. Case names become test names, so they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaserOptions,
    ::testing::Values(OptionCase{"bytes", {{"color", {255, 0, 0}}}, {1, 0, 0}},
                      OptionCase{"units", {{"color", {1, 0.5, 0}}}, {1, 0.5f, 0}},
                      OptionCase{"two_numbers", {{"color", {1, 2}}}, kDefault},
                      OptionCase{"four_numbers", {{"color", {1, 0, 0, 1}}}, kDefault},
                      OptionCase{"text_skipped", {{"color", {"red", 0, 0.5, 1}}}, {0, 0.5f, 1}},
                      OptionCase{"one_above_one_scales_all", {{"color", {0.5, 1, 1.5}}},
                                 {0.5f * kByte, 1 * kByte, 1.5f * kByte}},
                      OptionCase{"not_an_array", {{"color", "#ff0000"}}, kDefault},
                      OptionCase{"no_color", {{"colour", {1, 1, 1}}}, kDefault},
                      OptionCase{"not_an_object", json::array({1, 1, 1}), kDefault}),
    [](const auto& info) { return info.param.name; });

// Drives one LaserTool directly, without a tool manager. World, input and tool state live as long
// as the test, so trails and the `changed` flag carry over from one event to the next.
class LaserToolTest : public ::testing::Test {
 protected:
  // The clock reads `now` at each call, so a test moves time by changing that field and never has
  // to wait.
  LaserToolTest() : tool([this] { return now; }) {}

  // Stores the position in the shared input state first, because the tool reads it from the
  // context and not from the event.
  core::ToolResponse send(const core::ToolInputEvent& event, float x = 0, float y = 0) {
    input.world_position = {x, y};
    core::ToolContext ctx{world, input, {}, state};
    return tool.handle_input(ctx, event);
  }
  core::ToolResponse down(float x, float y) { return send(core::PointerDown{}, x, y); }
  core::ToolResponse move(float x, float y) { return send(core::PointerMove{}, x, y); }
  core::ToolResponse up(float x, float y) { return send(core::PointerUp{}, x, y); }
  // Runs the per-frame step and also checks that it publishes nothing.
  void update() {
    core::ToolContext ctx{world, input, {}, state};
    EXPECT_TRUE(tool.update(ctx).host_events.empty());
  }
  // Null until something creates the store. local_points() gives 0 both for a missing store and
  // for a missing trail, so tests that care about the difference check this pointer.
  const core::LaserTrails* trails() const { return world.resources().get<core::LaserTrails>(); }
  std::size_t local_points() const {
    const auto* t = trails();
    if (!t) return 0;
    auto it = t->trails.find("local");
    return it == t->trails.end() ? 0 : it->second.points.size();
  }

  // In milliseconds.
  double now = 50'000.0;
  core::World world;
  core::InputState input;
  core::ToolState state;
  LaserTool tool;
};

TEST_F(LaserToolTest, TheRecordSetsUpAsTheBoardBuildsIt) {
  EXPECT_EQ(tool.id(), "laser");
  EXPECT_EQ(tool.icon(), "laser");
  EXPECT_EQ(tool.shortcut(), std::optional<std::string_view>("KeyL"));
  EXPECT_EQ(tool.color, (std::array<float, 3>{0.94f, 0.27f, 0.27f}));
  EXPECT_FALSE(tool.drawing);
}

TEST_F(LaserToolTest, PressAndReleaseRecordOnePointAndPublishIt) {
  const auto pressed = down(12.5f, -7);
  EXPECT_TRUE(pressed.consumed);
  EXPECT_TRUE(state.changed);
  ASSERT_EQ(pressed.host_events.size(), 1u);
  EXPECT_EQ(pressed.host_events[0].name, "preview");
  const json& laser = pressed.host_events[0].payload->get().at("laser");
  // 12.5 and -7 are exact in binary, so plain equality works. The colour channel 0.94 is not,
  // which is why it is compared as a float.
  EXPECT_EQ(laser.at("x"), 12.5);
  EXPECT_EQ(laser.at("y"), -7.0);
  ASSERT_EQ(laser.at("color").size(), 3u);
  EXPECT_FLOAT_EQ(laser.at("color")[0].get<float>(), 0.94f);
  EXPECT_EQ(pressed.host_events[0].payload->get().size(), 1u) << "the laser key only";

  const auto released = up(12.5f, -7);
  EXPECT_TRUE(released.consumed);
  EXPECT_TRUE(released.host_events.empty());
  EXPECT_FALSE(tool.drawing);
  // The press recorded the point; the release at the same place adds no second one.
  ASSERT_EQ(local_points(), 1u);
  const auto& point = trails()->trails.at("local").points[0];
  EXPECT_EQ(point.x, 12.5f);
  EXPECT_EQ(point.t, now);
}

TEST_F(LaserToolTest, MovesDrawOnlyWhileHeld) {
  // Hovering publishes the cursor, leaves the event to others and makes no store.
  const auto hover = move(3, 4);
  EXPECT_FALSE(hover.consumed);
  ASSERT_EQ(hover.host_events.size(), 1u);
  EXPECT_EQ(hover.host_events[0].payload->get(), (json{{"cursor", {{"x", 3.0}, {"y", 4.0}}}, {"mode", "cursor"}}));
  EXPECT_EQ(trails(), nullptr);
  EXPECT_FALSE(state.changed);

  down(0, 0);
  now += 10;
  const auto drawn = move(5, 6);
  EXPECT_TRUE(drawn.consumed);
  ASSERT_EQ(drawn.host_events.size(), 1u);
  EXPECT_EQ(drawn.host_events[0].payload->get().at("laser").at("x"), 5.0);
  // One point from the press and one from the move.
  EXPECT_EQ(local_points(), 2u);

  up(5, 6);
  now += 10;
  EXPECT_TRUE(move(7, 8).host_events[0].payload->get().contains("cursor"));
  EXPECT_EQ(local_points(), 2u);
}

TEST_F(LaserToolTest, OtherEventsAnswerNothing) {
  down(0, 0);
  // The press set the flag, so it is cleared to show that the events below leave it alone.
  state.changed = false;
  const core::ToolInputEvent others[] = {core::PointerCancel{}, core::WheelEvent{}, core::KeyDown{},
                                         core::KeyUp{}};
  for (const auto& e : others) {
    const auto response = send(e);
    EXPECT_FALSE(response.consumed) << core::input_event_tag(e);
    EXPECT_TRUE(response.host_events.empty()) << core::input_event_tag(e);
  }
  EXPECT_FALSE(state.changed);
  EXPECT_TRUE(tool.drawing) << "a cancel does not end the stroke";
  EXPECT_EQ(local_points(), 1u);
}

// The points have x from 0 to 299, and 300 - 256 = 44 of the oldest are dropped, so the trail
// starts at x = 44. They span just 299 ms, so the cap on the count removes them and not their age.
TEST_F(LaserToolTest, ThreeHundredPointsLeaveTheNewest256) {
  down(0, 0);
  for (int i = 1; i < 300; ++i) {
    now += 1;
    move(float(i), 0);
  }
  ASSERT_EQ(local_points(), 256u);
  const auto& points = trails()->trails.at("local").points;
  EXPECT_EQ(points.front().x, 44.0f);
  EXPECT_EQ(points.back().x, 299.0f);
}

TEST_F(LaserToolTest, TrailsFadeAfterTwoSeconds) {
  down(0, 0);
  up(0, 0);
  // A point 2,000 ms after the previous one prunes it at once.
  now += 2000;
  down(10, 0);
  ASSERT_EQ(local_points(), 1u);
  EXPECT_EQ(trails()->trails.at("local").points[0].x, 10.0f);
  up(10, 0);

  // Collaborators' trails are pruned by the same clock on every update.
  core::laser_trail_add_point(core::laser_trails_mut(world), "session-2", 0, 0, now - 500, {0, 0, 1});
  // The local point is now 1,999 ms old and stays. The other trail's point was already 500 ms old
  // when added, so at 2,499 ms it goes, and its emptied trail leaves the map with it.
  now += 1999;
  update();
  EXPECT_EQ(local_points(), 1u);
  EXPECT_FALSE(trails()->trails.contains("session-2"));
  // This brings the local point to exactly 2,000 ms, the age at which a point is dropped.
  now += 1;
  update();
  ASSERT_NE(trails(), nullptr) << "the store stays once created";
  EXPECT_TRUE(trails()->trails.empty());
}

TEST_F(LaserToolTest, UpdateWithoutTrailsMakesNoStore) {
  update();
  EXPECT_EQ(trails(), nullptr);
}

// Gives the manager a second tool to switch to; it answers input with an empty response.
class OtherTool : public core::ToolHandler {
 public:
  std::string_view id() const override { return "other"; }
  core::ToolResponse handle_input(core::ToolContext&, const core::ToolInputEvent&) override { return {}; }
};

TEST_F(LaserToolTest, SwitchingAwayWhileHeldEndsTheStroke) {
  core::ToolManager manager;
  auto owned = std::make_unique<LaserTool>([this] { return now; });
  // The manager takes ownership below, so this pointer is valid only as long as `manager` lives.
  LaserTool* laser = owned.get();
  manager.register_tool(std::move(owned));
  manager.register_tool(std::make_unique<OtherTool>());
  ASSERT_TRUE(manager.set_active_tool_default("laser", world, {}));
  EXPECT_TRUE(manager.handle_input(core::PointerDown{}, world, {}).consumed);
  EXPECT_TRUE(laser->drawing);
  ASSERT_TRUE(manager.set_active_tool_default("other", world, {}));
  ASSERT_TRUE(manager.set_active_tool_default("laser", world, {}));
  // No release was sent, so switching tools is what ended the stroke. The move after it is
  // therefore a hover: it publishes the cursor and adds nothing to the one point the press left.
  EXPECT_FALSE(laser->drawing);
  const auto hover = manager.handle_input(core::PointerMove{}, world, {});
  EXPECT_FALSE(hover.consumed);
  ASSERT_EQ(hover.host_events.size(), 1u);
  EXPECT_TRUE(hover.host_events[0].payload->get().contains("cursor"));
  EXPECT_EQ(world.resources().get<core::LaserTrails>()->trails.at("local").points.size(), 1u);
}

}  // namespace
}  // namespace tarvel::renderer::tools
