/*
 * Exercises the tool layer: how the manager switches tools and hands them input, what the shared
 * ToolState records, and the small helpers for easing, coordinates, settings and cursors. The
 * manager tests register recording tools that write each call into one log owned by the fixture,
 * so both the calls and their order can be compared with a plain list of strings. A tool must be
 * registered before it can be activated, and input or updates reach a tool only once one is
 * active. The ToolState tests need no manager and work on a fresh state directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/easing.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/core/tools/tool_manager.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

// Records what the manager asks of it.
class RecordingTool : public ToolHandler {
 public:
  // The log is borrowed and shared by all tools of a fixture, which is why each line starts with
  // the tool's id. The shortcut is kept as a view, so its text must outlive the tool.
  RecordingTool(std::string id, std::optional<std::string_view> key, std::vector<std::string>* log)
      : id_(std::move(id)), key_(key), log_(log) {}
  std::string_view id() const override { return id_; }
  std::optional<std::string_view> shortcut() const override { return key_; }
  ToolResponse handle_input(ToolContext&, const ToolInputEvent& event) override {
    const auto* key = std::get_if<KeyDown>(&event);
    // Events other than key presses have no code and are logged by their tag number instead.
    const std::string code = key ? key->code : std::string("tag") + std::to_string(input_event_tag(event));
    log_->push_back(id_ + " input " + code);
    ToolResponse r;
    // One key asks for another tool without consuming the event, which lets a test see whether the
    // manager passes the request on or acts on it.
    if (code == "KeyN") r.next_tool = "other";
    return r;
  }
  ToolResponse update(ToolContext&) override {
    log_->push_back(id_ + " update");
    // Consumed, unlike a default response, so a test can tell that the tool really ran.
    return tool_response_consumed();
  }
  void activate(ToolContext& ctx) override {
    // The selection size is logged at the moment of the call, which shows whether the shared state
    // was reset before the hook or after it.
    log_->push_back(id_ + " activate selection=" + std::to_string(ctx.state.selection.size()));
  }
  void deactivate(ToolContext&) override { log_->push_back(id_ + " deactivate"); }

 private:
  std::string id_;
  std::optional<std::string_view> key_;
  std::vector<std::string>* log_;
};

class ToolManagerTest : public ::testing::Test {
 protected:
  void add(std::string id, std::optional<std::string_view> key = std::nullopt) {
    manager.register_tool(std::make_unique<RecordingTool>(std::move(id), key, &log));
  }
  bool activate(std::string_view id) { return manager.set_active_tool_default(id, world, {}); }
  ToolResponse key(std::string code) {
    KeyDown down;
    down.code = std::move(code);
    return manager.handle_input(down, world, {});
  }
  World world;
  ToolManager manager;
  std::vector<std::string> log;
};

// Every part of the shared state is filled first, so that the reset has something to clear. The
// reference `s` is read again after the switch, so the manager must keep the same state object.
TEST_F(ToolManagerTest, SwitchingResetsTheSharedStateAndRunsTheHooks) {
  add("select", "KeyV");
  add("pen", "KeyP");
  EXPECT_TRUE(activate("select"));
  ToolState& s = manager.state();
  s.selection.push_back(Entity(1, 1));
  s.set_named("select.state", 5);
  s.set_preview_transform(Entity(1, 1), Transform{});
  s.flag_entity(Entity(2, 1));
  s.set_cursor(Cursor::named(CursorKind::grab));
  // Lowered by hand, so that the raised flag checked below can only come from the switch.
  s.changed = false;

  EXPECT_TRUE(activate("select"));  // the active tool again still resets
  // The second activation runs deactivate before activate, and the selection pushed in between is
  // already gone when activate sees it: size 0, not 1.
  EXPECT_EQ(log, (std::vector<std::string>{"select activate selection=0", "select deactivate",
                                           "select activate selection=0"}));
  EXPECT_TRUE(s.selection.empty());
  EXPECT_EQ(s.named_count(), 0u);
  EXPECT_TRUE(s.preview_transforms.empty());
  EXPECT_TRUE(s.flagged_entities.empty());
  EXPECT_EQ(s.cursor, Cursor{});
  EXPECT_TRUE(s.changed);

  s.selection.push_back(Entity(3, 1));
  log.clear();
  // An unknown id is refused before anything happens: no hook runs, the active tool stays and the
  // selection keeps its one entity.
  EXPECT_FALSE(activate("missing"));
  EXPECT_EQ(manager.active(), "select");
  EXPECT_EQ(s.selection.size(), 1u);
  EXPECT_TRUE(log.empty());
}

TEST_F(ToolManagerTest, NewerToolReplacesOlderUnderOneId) {
  add("pen", "KeyP");
  add("pen", "KeyQ");
  EXPECT_EQ(manager.tool_count(), 1u);
  EXPECT_EQ(manager.tool("pen")->shortcut(), "KeyQ");
}

// Shortcut matching and the Escape rule live in the host's input handling
// (tested there); the manager itself only hands keys to the active tool.
TEST_F(ToolManagerTest, KeysGoToTheActiveToolWithoutShortcutMatching) {
  add("select", "KeyV");
  add("pen", "KeyP");
  ASSERT_TRUE(activate("select"));
  log.clear();
  for (const char* code : {"KeyP", "Escape", "KeyN"}) {
    ToolResponse r = key(code);
    EXPECT_FALSE(r.consumed) << code;
    // This holds after KeyN as well: the manager does not act on `next_tool` itself but leaves the
    // switch to its caller.
    EXPECT_EQ(manager.active(), "select") << code;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"select input KeyP", "select input Escape", "select input KeyN"}));
  EXPECT_EQ(key("KeyN").next_tool, "other");  // the tool's own answer passes through
}

TEST_F(ToolManagerTest, NoActiveToolGivesEmptyResponses) {
  add("pen", "KeyP");
  // Registering a tool does not activate it, so there is nobody to consume the event yet.
  EXPECT_FALSE(manager.handle_input(PointerMove{}, world, {}).consumed);
  EXPECT_FALSE(manager.update(world, {}).consumed);
  ASSERT_TRUE(activate("pen"));
  EXPECT_TRUE(manager.update(world, {}).consumed);
}

// Overrides only the id and the input handler, so whatever else a test sees of it comes from the
// ToolHandler defaults.
class PlainTool : public ToolHandler {
 public:
  std::string_view id() const override { return "plain"; }
  ToolResponse handle_input(ToolContext&, const ToolInputEvent&) override { return {}; }
};

TEST_F(ToolManagerTest, DefaultHooksSetTheCursor) {
  manager.register_tool(std::make_unique<PlainTool>());
  add("pen");
  ASSERT_TRUE(activate("plain"));
  EXPECT_EQ(cursor_css_name(manager.state().cursor), "crosshair");
  EXPECT_EQ(manager.tool("plain")->icon(), "");
  EXPECT_FALSE(manager.tool("plain")->shortcut());
}

// Each row runs one operation on a fresh state and looks at the flag alone. The flag is not a
// strict "something differs" signal: removing a missing named state or preview raises it, while
// setting another cursor does not.
TEST(ToolState, ChangeFlagRules) {
  using Op = void (*)(ToolState&);
  struct Case {
    const char* name;
    Op op;
    bool changed;
  };
  const Case cases[] = {
      {"remove missing named state", [](ToolState& s) { s.remove_named("nope"); }, true},
      {"pop empty editing list", [](ToolState& s) { (void)s.pop_editing_entity(); }, false},
      {"same cursor again", [](ToolState& s) { s.set_cursor(Cursor{}); }, false},
      {"other cursor", [](ToolState& s) { s.set_cursor(Cursor::named(CursorKind::move)); }, false},
      {"remove missing preview", [](ToolState& s) { s.remove_preview_transform(Entity(9, 1)); }, true},
      {"clear empty overlays", [](ToolState& s) { s.clear_overlays(); }, true},
      {"quiet overlay push", [](ToolState& s) { s.push_overlay_quiet({}); }, false},
      {"overlay push", [](ToolState& s) { s.push_overlay({}); }, true},
      {"editing entity already present",
       [](ToolState& s) {
         // The entity is put in directly, past the function under test, so only the repeated add
         // could raise the flag.
         s.editing.push_back(Entity(2, 1));
         s.add_editing_entity(Entity(2, 1));
       },
       false},
      {"flag already flagged",
       [](ToolState& s) {
         s.flagged_entities.insert(Entity(2, 1));
         s.flag_entity(Entity(2, 1));
       },
       false},
      {"flag new", [](ToolState& s) { s.flag_entity(Entity(2, 1)); }, true},
  };
  for (const auto& c : cases) {
    ToolState s;
    c.op(s);
    EXPECT_EQ(s.changed, c.changed) << c.name;
  }
}

TEST(ToolState, NamedStatesAreReadBackByType) {
  ToolState s;
  s.set_named("line.snap", std::string("a"));
  ASSERT_NE(s.named<std::string>("line.snap"), nullptr);
  EXPECT_EQ(*s.named<std::string>("line.snap"), "a");
  // Asking for the wrong type gives null, just as an unknown name does, and not a converted value.
  EXPECT_EQ(s.named<int>("line.snap"), nullptr);
  EXPECT_EQ(s.named<std::string>("other"), nullptr);
  // Writing under a used name replaces the value even when its type differs, so the count stays at
  // 1.
  s.set_named("line.snap", 7);
  EXPECT_EQ(*s.named<int>("line.snap"), 7);
  EXPECT_EQ(s.named_count(), 1u);
}

TEST(ToolState, EditingListKeepsOrderWithoutRepeats) {
  ToolState s;
  s.add_editing_entity(Entity(1, 1));
  s.add_editing_entity(Entity(2, 1));
  // The repeat neither adds a second entry nor moves the first to the end; otherwise entity 1
  // would be popped before entity 2.
  s.add_editing_entity(Entity(1, 1));
  EXPECT_EQ(s.pop_editing_entity(), Entity(2, 1));
  EXPECT_EQ(s.pop_editing_entity(), Entity(1, 1));
  EXPECT_FALSE(s.pop_editing_entity());
}

TEST(ToolState, KeptOverlayItems) {
  const std::vector<OverlayItem> items{MarqueeRect{}, DropRect{}, HandleMarker{}, InsertLine{}, DropFill{},
                                       GuideLine{}};
  auto kept = [&](bool flag) {
    std::vector<int> tags;
    NextKeptOverlayItem step(items, flag);
    while (auto item = step.next()) tags.push_back(overlay_kind(*item));
    return tags;
  };
  EXPECT_EQ(kept(false), (std::vector<int>{3, 4, 5}));
  // The flag lets one more item through, of kind 15. It appears between 3 and 4, so the result is
  // not sorted by kind number.
  EXPECT_EQ(kept(true), (std::vector<int>{3, 15, 4, 5}));
}

TEST(ToolState, EffectiveWorldTransformUsesPreviews) {
  World world;
  ToolState s;
  Entity parent = world.spawn_empty_entity();
  Entity child = world.spawn_empty_entity();
  (void)world.insert(child, Parent{parent});
  // The child's own preview is not enough: with a parent that has no position the chain cannot be
  // completed, and the result is empty.
  s.set_preview_transform(child, Transform{1, 2});
  EXPECT_FALSE(effective_world_transform(s, world, child));  // the parent has neither

  s.set_preview_transform(parent, Transform{100, 0});
  (void)world.insert(parent, Transform{0, 0});
  (void)world.insert(parent, BoundingBox{0, 0, 10, 10});
  auto wt = effective_world_transform(s, world, child);
  ASSERT_TRUE(wt);
  // The parent's preview x of 100 plus the child's preview x of 1. With the parent's stored
  // Transform it would be 1.
  EXPECT_FLOAT_EQ(wt->x, 101);  // the parent's preview, not its Transform
  EXPECT_FLOAT_EQ(wt->y, 2);

  Entity lone = world.spawn_empty_entity();
  EXPECT_FALSE(effective_world_transform(s, world, lone));
  (void)world.insert(lone, Transform{5, 6, 1, 1, 0, 2});
  // Without a parent or a preview the entity's own Transform comes back whole, its last field
  // included.
  EXPECT_EQ(effective_world_transform(s, world, lone), (Transform{5, 6, 1, 1, 0, 2}));
}

// Input outside 0 to 1 is clamped, so -1 gives 0 and 2 gives 1. The in-out curve joins two halves:
// at 0.25 it is 4 * 0.25^3 = 0.0625, and at 0.75 it is 1 - 4 * 0.25^3 = 0.9375.
TEST(Helpers, EaseCubic) {
  struct Case {
    EaseKind kind;
    float t;
    float want;
  };
  const Case cases[] = {
      {EaseKind::linear, -1, 0},        {EaseKind::cubic_in, -1, 0},     {EaseKind::cubic_out, -1, 0},
      {EaseKind::cubic_in_out, -1, 0},  {EaseKind::cubic_in_out, 0.5f, 0.5f},
      {EaseKind::linear, 0.25f, 0.25f}, {EaseKind::cubic_in, 0.5f, 0.125f}, {EaseKind::cubic_out, 0.5f, 0.875f},
      {EaseKind::cubic_in_out, 0.25f, 0.0625f}, {EaseKind::cubic_in_out, 0.75f, 0.9375f},
      {EaseKind::cubic_in, 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(ease_cubic(c.kind, c.t), c.want) << static_cast<int>(c.kind) << " at " << c.t;
  }
  // NaN must survive the clamping and not turn into one of the end values.
  EXPECT_TRUE(std::isnan(ease_cubic(EaseKind::cubic_out, std::numeric_limits<float>::quiet_NaN())));
}

TEST(Helpers, WorldToLocalUndoesTheTransform) {
  const Transform t{10, 20, 2, 4, std::numbers::pi_v<float> / 2};
  // Local (1, 1): scaled (2, 4), turned a quarter (-4, 2), moved (6, 22).
  const Vec2 local = transform_point_world_to_local(t, Vec2{6, 22});
  EXPECT_NEAR(local.x, 1, 1e-5);
  EXPECT_NEAR(local.y, 1, 1e-5);
  // A zero x scale cannot be undone; the result is a non-finite coordinate, so callers have to
  // expect one.
  const Vec2 flat = transform_point_world_to_local(Transform{0, 0, 0, 1}, Vec2{1, 1});
  EXPECT_FALSE(std::isfinite(flat.x));
}

TEST(Helpers, HostSettingsCountEveryWrite) {
  HostSettings settings;
  host_settings_set(settings, "gridType", "dots");
  host_settings_set(settings, "gridType", "lines");
  // The revision counts writes, not keys: two writes to one key give 2.
  EXPECT_EQ(settings.revision, 2u);
  ASSERT_NE(settings.get("gridType"), nullptr);
  EXPECT_EQ(*settings.get("gridType"), "lines");
  EXPECT_EQ(settings.get("missing"), nullptr);
}

TEST(Helpers, CursorNames) {
  EXPECT_EQ(cursor_css_name(Cursor::named(CursorKind::nwse_resize)), "nwse-resize");
  EXPECT_EQ(cursor_css_name(Cursor::named(CursorKind::not_allowed)), "not-allowed");
  EXPECT_EQ(cursor_css_name(Cursor::custom_css("url(a.png), auto")), "url(a.png), auto");
  InputState input;
  EXPECT_FALSE(is_primary_button_pressed(input));
  input.pressed_buttons.insert(1);
  // Button 0 is the primary one. Another held button neither counts as it nor, as the last check
  // shows, hides it.
  EXPECT_FALSE(is_primary_button_pressed(input));
  input.pressed_buttons.insert(0);
  EXPECT_TRUE(is_primary_button_pressed(input));
}

}  // namespace
}  // namespace tarvel::core
