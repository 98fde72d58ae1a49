// Input through the host: camera pans and zooms, the input state, shortcut
// matching and Escape, routing to the active tool, hover throttling, cursor
// events and the camera-moving toolbar rules.

#include <gtest/gtest.h>

#include <cmath>

#include "host_fixture.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using core::ToolInputEvent;

// Writes down every event it is given; a move sets the "move" cursor.
class LogTool : public core::ToolHandler {
 public:
  // The key is kept as a view, not copied, so its text must outlive the tool; the fixture passes
  // string literals. The log stays with the caller and is shared by the tools of a fixture, which
  // puts their entries in one sequence.
  LogTool(std::string id, std::optional<std::string_view> key, std::vector<std::string>* log)
      : id_(std::move(id)), key_(key), log_(log) {}
  std::string_view id() const override { return id_; }
  std::optional<std::string_view> shortcut() const override { return key_; }
  // An entry is the id, the event's number and, for a key press, its code: a primary press on
  // "select" gives "select 0", Escape on "pen" gives "pen 5 Escape". The empty response reports
  // the event as unused, which is what lets the host act on Escape afterwards.
  core::ToolResponse handle_input(core::ToolContext& ctx, const ToolInputEvent& event) override {
    std::string what = id_ + " " + std::to_string(core::input_event_tag(event));
    if (const auto* k = std::get_if<core::KeyDown>(&event)) what += " " + k->code;
    log_->push_back(what);
    if (std::holds_alternative<core::PointerMove>(event)) ctx.state.set_cursor(core::Cursor::named(core::CursorKind::move));
    return {};
  }

 private:
  std::string id_;
  std::optional<std::string_view> key_;
  std::vector<std::string>* log_;
};

// Builds a host with an 800 by 600 view, four logging tools and a clock the tests set by hand.
// Input enters through host_handle_input, as pointer, wheel and key calls, and is judged by two
// lists: what the tools logged and which events came back.
class HostInput : public ::testing::Test {
 protected:
  HostInput() {
    host.now_ms = [this] { return now; };
    for (auto [id, key] : {std::pair<const char*, const char*>{"select", "KeyV"}, {"laser", "KeyL"},
                           {"layout", "KeyL"}, {"pen", "KeyP"}}) {
      host.tool_manager.register_tool(std::make_unique<LogTool>(id, key, &log));
    }
    resize_viewport(host, 800, 600, 1.0f, 800, 600);
    activate("select");
    internals(host).last_emitted_tool = "select";  // as if the desktop already knows
    // Drops whatever the setup above queued; with the callback set last, delivered starts empty
    // for the test.
    internals(host).event_queue.clear();
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
  }
  void activate(std::string_view id) {
    host.tool_manager.set_active_tool(id, host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
  }
  // button is the one that changed: 0 primary, 1 middle, 2 secondary, and the tests pass 0xFFFF
  // for a move, where none did. buttons is the set still held, as bits: 1 primary, 2 secondary, 4
  // middle, so primary and secondary together are 3.
  void pointer(std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons) {
    PointerInput p;
    p.phase = phase;
    p.x = x;
    p.y = y;
    p.button = button;
    p.buttons = buttons;
    host_handle_input(host, p);
  }
  void wheel(float x, float y, float dy, bool ctrl = false) {
    WheelInput w;
    w.x = x;
    w.y = y;
    w.delta_y = dy;
    w.ctrl = ctrl;
    host_handle_input(host, w);
  }
  void key(std::string code, bool ctrl = false) {
    KeyInput k;
    k.code = std::move(code);
    k.ctrl = ctrl;
    host_handle_input(host, k);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : delivered) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> selection_reasons() const {
    std::vector<std::string> out;
    for (const auto& e : delivered) {
      if (e.name == "selection" && e.payload) out.push_back(e.payload->get().value("reason", ""));
    }
    return out;
  }
  void select_a_box() {
    const Entity box = testing::spawn_box(host.world, core::Transform{0, 0}, core::BoundingBox{0, 0, 50, 50});
    select_entity(host, box);
    flush_host_events(host);
    delivered.clear();
  }

  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  std::vector<std::string> log;
  std::vector<HostEvent> delivered;
  double now = 10000.0;
};

TEST_F(HostInput, WheelZoomKeepsThePointUnderThePointer) {
  struct Case {
    float zoom;
    float delta_y;
    bool ctrl;
    // Expected ratio of new to old zoom. 40 units take off 0.08, or 0.002 a unit, while 3 units
    // take off 0.024, or 0.008 a unit: small deltas count for more. The ratio stays within 0.9 and
    // 1.1 in these rows.
    float factor;  // 1 when nothing changes
  };
  const Case cases[] = {
      {1.0f, 40, false, 0.92f},     // one wheel line zooms out
      {1.0f, 3, false, 0.976f},     // a touchpad step
      {1.0f, 200, false, 0.9f},     // 0.8 clamped
      {1.0f, 100, true, 0.9f},      // ctrl: the slow speed
      {1.0f, -200, false, 1.1f},    // zooming in, clamped
      {4.0f, -40, false, 1.0f},     // already at the largest zoom
      {0.02f, 40, false, 1.0f},     // already at the smallest
  };
  for (const auto& c : cases) {
    host.camera_controller.x = 120;
    host.camera_controller.y = -40;
    host.camera_controller.zoom = c.zoom;
    // The test writes the controller directly, so the camera that screen_to_world reads has to be
    // brought in line before the point is measured.
    sync_camera(host);
    host.camera_moving = false;
    delivered.clear();
    log.clear();
    // (610, 170) is off the centre, where a zoom about the middle of the view would move the
    // point. At zoom 1 it is world (330, -170): 610 - 400 + 120 and 170 - 300 - 40. Zooming by
    // 0.92 must therefore shift the camera x to 330 - 210 / 0.92, about 101.7.
    const auto before = screen_to_world(host.render_camera(), 610, 170);
    wheel(610, 170, c.delta_y, c.ctrl);
    EXPECT_NEAR(host.camera_controller.zoom, c.zoom * c.factor, 1e-6) << c.delta_y;
    const auto after = screen_to_world(host.render_camera(), 610, 170);
    EXPECT_NEAR(after.first, before.first, 1e-4) << c.delta_y;
    EXPECT_NEAR(after.second, before.second, 1e-4) << c.delta_y;
    const bool changed = c.factor != 1.0f;
    EXPECT_EQ(std::ranges::count(names(), "viewport"), changed ? 1 : 0) << c.delta_y;
    // With nothing selected the wheel still reaches the tool.
    EXPECT_EQ(log, (std::vector<std::string>{"select 4"})) << c.delta_y;
    EXPECT_EQ(host.tool_manager.input().zoom, host.camera_controller.zoom);
  }
}

TEST_F(HostInput, ZoomingWheelWithASelectionReachesNoTool) {
  select_a_box();
  wheel(400, 300, 40);
  EXPECT_TRUE(log.empty());
  wheel(400, 300, 0);  // no change: the tool gets it
  EXPECT_EQ(log, (std::vector<std::string>{"select 4"}));
}

TEST_F(HostInput, SecondaryDragPansWithoutTheTool) {
  host.camera_controller.zoom = 2.0f;
  sync_camera(host);
  const float x0 = host.camera_controller.x, y0 = host.camera_controller.y;
  pointer(kPhaseDown, 100, 100, 2, 2);
  EXPECT_TRUE(internals(host).panning);
  pointer(kPhaseMove, 140, 80, 0xFFFF, 2);
  EXPECT_FLOAT_EQ(host.camera_controller.x, x0 - 20);  // 40 px at zoom 2, against the pointer
  EXPECT_FLOAT_EQ(host.camera_controller.y, y0 + 10);
  // 10 px more at zoom 2 is 5 units, giving 25 in all. Measured from the press instead, the 50 px
  // would add another 25 to the 20 already moved.
  pointer(kPhaseMove, 150, 80, 0xFFFF, 2);
  EXPECT_FLOAT_EQ(host.camera_controller.x, x0 - 25);  // from the moved anchor
  pointer(kPhaseUp, 150, 80, 2, 0);
  EXPECT_FALSE(internals(host).panning);
  // The message is evaluated only when the check fails, and then the log has a first entry to
  // print.
  EXPECT_TRUE(log.empty()) << log.front();
  EXPECT_EQ(std::ranges::count(names(), "viewport"), 2);

  // A primary drag never pans and goes to the tool.
  pointer(kPhaseDown, 100, 100, 0, 1);
  pointer(kPhaseMove, 160, 100, 0xFFFF, 1);
  pointer(kPhaseUp, 160, 100, 0, 0);
  EXPECT_FALSE(internals(host).panning);
  EXPECT_FLOAT_EQ(host.camera_controller.x, x0 - 25);
  EXPECT_EQ(log, (std::vector<std::string>{"select 0", "select 2", "select 1"}));
}

// The steps form one sequence: each starts with the tool the previous one left active. A key that
// switches tools is not passed on, while Escape goes to the active tool first and then, unused,
// brings back "select".
TEST_F(HostInput, ShortcutsAndEscape) {
  struct Step {
    const char* code;
    bool ctrl;
    const char* active_after;
    const char* tool_saw;  // nullptr: no tool saw the key
  };
  const Step steps[] = {
      {"KeyP", false, "pen", nullptr},
      {"KeyP", false, "pen", "pen 5 KeyP"},   // its own shortcut goes to the tool
      {"KeyV", true, "select", nullptr},      // modifiers are not consulted
      {"KeyL", false, nullptr, nullptr},      // laser or layout, by table order
      {"KeyL", false, nullptr, nullptr},      // then the other one
      {"KeyP", false, "pen", nullptr},
      {"Escape", false, "select", "pen 5 Escape"},
      {"Escape", false, "select", "select 5 Escape"},
  };
  // Empty at the first KeyL, so that either of the two passes; the second KeyL must then land on
  // the other tool.
  std::string previous_l;
  for (const auto& s : steps) {
    log.clear();
    key(s.code, s.ctrl);
    if (s.active_after) {
      EXPECT_EQ(host.tool_manager.active(), s.active_after) << s.code;
    } else {
      const std::string now_active = host.tool_manager.active();
      EXPECT_TRUE(now_active == "laser" || now_active == "layout") << now_active;
      EXPECT_NE(now_active, previous_l);
      previous_l = now_active;
    }
    if (s.tool_saw) {
      EXPECT_EQ(log, (std::vector<std::string>{s.tool_saw})) << s.code;
    } else {
      EXPECT_TRUE(log.empty()) << s.code;
    }
  }
  EXPECT_TRUE(host.tool_manager.input().pressed_keys.contains("Escape"));
}

TEST_F(HostInput, KeysWhileEditingTextGoToTheTool) {
  activate("pen");
  host.tool_state().editing.push_back(host.world.spawn_empty_entity());
  key("KeyV");
  EXPECT_EQ(host.tool_manager.active(), "pen");
  EXPECT_EQ(log, (std::vector<std::string>{"pen 5 KeyV"}));
  EXPECT_TRUE(host.tool_manager.input().text_editing);
}

// A hover move reaches the tool once 50 ms have passed since the last one that did: 10049 is 49 ms
// after 10000 and is held back, 10050 passes, and 10060 is measured from 10050. The cursor is
// checked on the held-back calls too, and reported when it differs from the last one sent.
TEST_F(HostInput, HoverMovesAreThrottledButTheCursorFollows) {
  struct Step {
    double at;
    bool reaches_tool;
    const char* cursor_event;  // the tool sets "move"; between calls the test sets "text"
  };
  const Step steps[] = {{10000, true, "move"}, {10030, false, "text"}, {10049, false, nullptr},
                        {10050, true, "move"}, {10060, false, "text"}};
  for (const auto& s : steps) {
    now = s.at;
    log.clear();
    delivered.clear();
    pointer(kPhaseMove, 200, 200, 0xFFFF, 0);
    EXPECT_EQ(!log.empty(), s.reaches_tool) << s.at;
    if (s.cursor_event) {
      ASSERT_EQ(delivered.size(), 1u) << s.at;
      EXPECT_EQ(delivered[0].name, "cursor");
      EXPECT_EQ(delivered[0].payload->get()["cursor"], s.cursor_event) << s.at;
    } else {
      EXPECT_TRUE(delivered.empty()) << s.at;
    }
    // Changes the cursor outside any input call, so the next held-back move has something to
    // report. At 10049 it is "text" again, already sent at 10030, and no event comes.
    host.tool_state().set_cursor(core::Cursor::named(core::CursorKind::text));
  }
  // Moves with a button held are never throttled.
  now = 10061;
  // At 10061 only 11 ms have passed since the last move the tool got, too few for a hover.
  log.clear();
  pointer(kPhaseMove, 210, 200, 0xFFFF, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"select 2"}));
}

TEST_F(HostInput, InputStateAndPointerTarget) {
  if (!host.world.resources().contains<core::PointerTargetState>())
    host.world.resources().insert(core::PointerTargetState{});
  // The camera position is the world point in the middle of the view, so screen x 400 is world 100
  // here, and screen y 300 stays 0.
  host.camera_controller.x = 100;
  host.camera_controller.zoom = 2;
  sync_camera(host);
  pointer(kPhaseDown, 500, 300, 0, 1);
  const auto& in = host.tool_manager.input();
  EXPECT_TRUE(in.pressed_buttons.contains(0));
  EXPECT_FLOAT_EQ(in.world_position.x, 150);  // (500 - 400) / 2 + 100
  EXPECT_FLOAT_EQ(in.world_position.y, 0);
  const auto* target = host.world.resources().get<core::PointerTargetState>();
  ASSERT_NE(target, nullptr);
  EXPECT_FLOAT_EQ(target->pointer_x, 150);
  EXPECT_FLOAT_EQ(target->zoom, 2);
  PointerInput cancel;
  cancel.phase = kPhaseCancel;
  host_handle_input(host, cancel);
  EXPECT_TRUE(in.pressed_buttons.empty());
  PointerInput odd;
  odd.phase = 9;  // not a phase: dropped whole
  log.clear();
  host_handle_input(host, odd);
  EXPECT_TRUE(log.empty());
}

TEST_F(HostInput, CameraMovingHidesTheToolbarOnceAndShowsItAfterStillness) {
  select_a_box();
  wheel(400, 300, 40);
  wheel(400, 300, 40);
  EXPECT_EQ(selection_reasons(), (std::vector<std::string>{"toolbar_hide"}));
  EXPECT_TRUE(host.camera_moving);

  // A primary click while the camera still counts as moving shows no toolbar.
  delivered.clear();
  pointer(kPhaseUp, 400, 300, 0, 0);
  EXPECT_TRUE(selection_reasons().empty());

  // now stays at 10000 throughout, so the waits count from the last wheel: at 349 ms the camera
  // still counts as moving, at 350 ms it is at rest.
  settle_camera_moving(host, now + 349);
  EXPECT_TRUE(host.camera_moving);
  settle_camera_moving(host, now + 350);
  EXPECT_FALSE(host.camera_moving);
  flush_host_events(host);
  EXPECT_EQ(selection_reasons(), (std::vector<std::string>{"toolbar_show"}));

  // Still camera: a click shows the toolbar at once.
  delivered.clear();
  pointer(kPhaseUp, 400, 300, 0, 0);
  EXPECT_EQ(selection_reasons(), (std::vector<std::string>{"toolbar_show"}));
}

TEST_F(HostInput, CameraChangeRefreshesTheSelectionFrame) {
  select_a_box();
  auto& overlays = host.tool_state().overlays;
  ASSERT_EQ(overlays.size(), 1u);
  overlays[0] = core::SelectionFrameItem{};  // stale
  host.tool_state().changed = false;
  wheel(400, 300, 40);
  ASSERT_EQ(overlays.size(), 1u);
  const auto& frame = std::get<core::SelectionFrameItem>(overlays[0]);
  EXPECT_EQ(frame.max_x, 50);
  EXPECT_EQ(frame.rotation_handle, 1);
  EXPECT_TRUE(host.tool_state().changed);
}

// A tool that uses Escape itself (cancelling a drag) keeps the board; one
// that lets it pass hands back to "select".
class EscapeUser : public core::ToolHandler {
 public:
  std::string_view id() const override { return "escape-user"; }
  // uses counts the Escapes still to be consumed. The first takes it from 1 to 0 and is reported
  // as consumed; from then on the empty response lets Escape through to the host.
  core::ToolResponse handle_input(core::ToolContext&, const ToolInputEvent& event) override {
    const auto* k = std::get_if<core::KeyDown>(&event);
    if (k == nullptr || k->code != "Escape" || uses == 0) return {};
    --uses;
    return core::tool_response_consumed();
  }
  int uses = 1;
};

TEST_F(HostInput, EscapeThatTheToolUsedKeepsTheTool) {
  host.tool_manager.register_tool(std::make_unique<EscapeUser>());
  activate("escape-user");
  key("Escape");
  EXPECT_EQ(host.tool_manager.active(), "escape-user");
  key("Escape");
  EXPECT_EQ(host.tool_manager.active(), "select");
}

// The marker is the number of the button that began the gesture. A second press does not replace
// it and the release of another button does not clear it; its own release, a cancel or a move with
// no button held does.
TEST_F(HostInput, APressMarksItsGestureUntilItsButtonIsReleased) {
  constexpr std::uint8_t none = kNoPendingGesture;
  struct Step {
    const char* what;
    std::uint8_t phase;
    std::uint16_t button;
    std::uint16_t buttons;
    std::uint8_t marker;  // after the event
  };
  const Step steps[] = {
      {"a hover move", kPhaseMove, 0xFFFF, 0, none},
      {"a primary press", kPhaseDown, 0, 1, 0},
      {"a drag", kPhaseMove, 0xFFFF, 1, 0},
      {"a secondary press during it", kPhaseDown, 2, 3, 0},
      {"the secondary release", kPhaseUp, 2, 1, 0},
      {"the primary release", kPhaseUp, 0, 0, none},
      {"a secondary press that pans", kPhaseDown, 2, 2, 2},
      {"its release", kPhaseUp, 2, 0, none},
      {"a middle press", kPhaseDown, 1, 4, 1},
      {"a cancel", kPhaseCancel, 0, 0, none},
      {"a press", kPhaseDown, 0, 1, 0},
      {"a move with nothing held: the release went elsewhere", kPhaseMove, 0xFFFF, 0, none},
  };
  EXPECT_EQ(host.pending_gesture(), none) << "a new host";
  for (const Step& s : steps) {
    // 100 ms a step keeps the hover moves clear of the 50 ms throttle.
    now += 100.0;
    pointer(s.phase, 100, 100, s.button, s.buttons);
    EXPECT_EQ(host.pending_gesture(), s.marker) << s.what;
  }
  key("KeyV");
  wheel(10, 10, 40);
  EXPECT_EQ(host.pending_gesture(), none) << "keys and wheels begin no gesture";
}

}  // namespace
}  // namespace tarvel::renderer
