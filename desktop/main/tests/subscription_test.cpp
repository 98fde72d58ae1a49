/*
 * Checks what the application subscribes to for a given state: a tick every 16, 50 or 100 ms,
 * window resizes, and a filter over raw events. The interval depends on AppState and also on
 * process-wide board values: the last activity time, the published shared state and the count of
 * uploads. The Pacing fixture therefore resets the first two around its tests and puts the board
 * on a clock that stands still at now_. The subscription is built anew after each change, because
 * the interval is chosen when it is built. The filter tests at the end need none of this and use
 * no fixture.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/main/subscription.hpp"

namespace tarvel::desktop {
namespace {

using std::chrono::milliseconds;
using Sub = ui::Subscription<Message>;

class Pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock captures this, so TearDown has to take it away before the fixture is destroyed.
    board::set_now_ms([this] { return now_; });
    board::set_board_activity_ms(0);
    board::publish_board_shared(nullptr);
  }
  void TearDown() override {
    board::set_now_ms({});
    board::set_board_activity_ms(0);
    board::publish_board_shared(nullptr);
  }
  // The period of the first tick entry. Without one it is 0, which equals none of the expected
  // intervals, so a missing tick fails the test.
  static milliseconds period_of(const Sub& sub) {
    for (const auto& entry : sub.entries())
      if (const auto* every = std::get_if<Sub::Every>(&entry)) return every->period;
    return milliseconds(0);
  }
  // Far past any input time an earlier test of this process left on the board's slot.
  double now_ = 1e15;
};

TEST_F(Pacing, TheBoardAndItsActivityChooseTheInterval) {
  const AppState state;
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(100)) << "fresh start, no board drawn";

  // The edge of the activity window: 799 ms old is still fast, 800 ms is not. Doubles near 1e15
  // are 0.125 apart, so these subtractions are exact.
  board::set_board_activity_ms(now_ - 799);
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(16));
  board::set_board_activity_ms(now_ - 800);
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(100)) << "strictly less than 800 ms";

  struct Case {
    const char* name;
    void (*set)(board::BoardSharedState&);
    milliseconds period;
  };
  // Editing and camera movement need the 16 ms pace, a pending frame or loading fonts only 50 ms.
  // The last case sets a reason of each sort and expects the faster pace to win.
  const Case cases[] = {
      {"idle board", [](board::BoardSharedState&) {}, milliseconds(100)},
      {"text editing", [](board::BoardSharedState& s) { s.text_editing = true; }, milliseconds(16)},
      {"camera moving", [](board::BoardSharedState& s) { s.camera_moving = true; }, milliseconds(16)},
      {"frame pending", [](board::BoardSharedState& s) { s.frame_pending = true; }, milliseconds(50)},
      {"fonts loading", [](board::BoardSharedState& s) { s.loading_fonts = {"Inter"}; }, milliseconds(50)},
      {"pending frame while editing", [](board::BoardSharedState& s) { s.frame_pending = s.text_editing = true; },
       milliseconds(16)},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh state, so no flag carries over. The activity time is still 800
    // ms old from above and adds no fast pace of its own.
    auto shared = std::make_shared<board::BoardSharedState>();
    c.set(*shared);
    board::publish_board_shared(shared);
    EXPECT_EQ(period_of(app_subscription(state)), c.period) << c.name;
  }
}

// The two slow reasons the application itself holds: the open timer panel and uploads.
TEST_F(Pacing, TheTimerPanelAndUploadsInFlightSlowTheIdleTick) {
  AppState state;
  state.board_timer.panel_open = true;
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(50)) << "timer panel open";
  state.board_timer.panel_open = false;
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(100)) << "timer panel closed";
  // The counter belongs to the process and the fixture does not reset it, so the matching
  // fetch_sub below is needed, or later tests would see 50 ms in place of 100.
  board::uploads_in_flight().fetch_add(1);
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(50)) << "an upload in flight";
  board::uploads_in_flight().fetch_sub(1);
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(100)) << "the upload ended";
  // Activity 10 ms ago is inside the 800 ms window, so 16 ms is chosen although the open panel
  // asks for 50.
  board::set_board_activity_ms(now_ - 10);
  state.board_timer.panel_open = true;
  EXPECT_EQ(period_of(app_subscription(state)), milliseconds(16)) << "activity wins over the panel";
}

// The order of the entries is part of the check: tick, resize, raw events. std::get throws when an
// entry holds another kind, which fails the test.
TEST_F(Pacing, TheSubscriptionTicksListensToResizesAndFiltersEvents) {
  const Sub sub = app_subscription(AppState{});
  ASSERT_EQ(sub.entries().size(), 3u);
  const auto& every = std::get<Sub::Every>(sub.entries()[0]);
  EXPECT_EQ(every.to_message(ui::Clock::now()).kind(), Message::Kind::Tick);
  const auto& resize = std::get<Sub::Resize>(sub.entries()[1]);
  const Message resized = resize.to_message(800.5f, 600.0f);
  ASSERT_EQ(resized.kind(), Message::Kind::WindowResized);
  EXPECT_EQ(resized.get<Message::WindowResized>().width, 800.5f);
  EXPECT_EQ(resized.get<Message::WindowResized>().height, 600.0f);
  const auto& raw = std::get<Sub::RawEvents>(sub.entries()[2]);
  // The subscription has to pass on events that a widget has already taken, or the pointer
  // position would stop updating over such a widget.
  EXPECT_TRUE(raw.filter(ui::MouseMoved{{3, 4}}, ui::EventStatus::Captured).has_value()) << "captured events count";
}

TEST(CursorAndTabFilter, CursorMovesAndTheTabKey) {
  const ui::Key tab{ui::Named::Tab, ""};
  struct Case {
    const char* name;
    ui::Event event;
    std::optional<Message::Kind> kind;
  };
  // Only Shift turns the direction round, so Ctrl+Tab still goes forward. The release of Tab gives
  // nothing, or one keystroke would move the focus twice.
  const Case cases[] = {
      {"cursor move", ui::MouseMoved{{12.5f, 40}}, Message::Kind::CursorMoved},
      {"Tab", ui::KeyPressed{ui::Code::Tab, tab, {}}, Message::Kind::FocusNext},
      {"Shift+Tab", ui::KeyPressed{ui::Code::Tab, tab, {.shift = true}}, Message::Kind::FocusPrevious},
      {"Ctrl+Tab", ui::KeyPressed{ui::Code::Tab, tab, {.control = true}}, Message::Kind::FocusNext},
      {"Tab released", ui::KeyReleased{ui::Code::Tab, tab, {}}, std::nullopt},
      {"another key", ui::KeyPressed{ui::Code::KeyA, {ui::Named::None, "a"}, {}}, std::nullopt},
      {"a press", ui::MousePressed{ui::MouseButton::Left, {1, 1}}, std::nullopt},
      {"a resize", ui::WindowResized{10, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto message = cursor_and_tab_filter(c.event);
    // The message is reduced to its kind, with none for a dropped event, so one comparison covers
    // both outcomes.
    ASSERT_EQ(message ? std::optional(message->kind()) : std::nullopt, c.kind) << c.name;
  }
  // The table compares kinds alone, so the position the message carries is checked here.
  const auto moved = cursor_and_tab_filter(ui::MouseMoved{{12.5f, 40}});
  EXPECT_EQ(moved->get<Message::CursorMoved>().x, 12.5f);
  EXPECT_EQ(moved->get<Message::CursorMoved>().y, 40.0f);
}

// What a widget did with the event counts for two keys: a Tab the board's text edit took (a
// table cell being edited) moves no focus, and an Escape no widget took is the application's
// (the screens without a canvas, whose canvas sends it itself).
TEST(AppEventFilter, ATakenTabStaysAndAnUntakenEscapeCloses) {
  const ui::Key tab{ui::Named::Tab, ""};
  const ui::Key escape{ui::Named::Escape, ""};
  using S = ui::EventStatus;
  struct Case {
    const char* name;
    ui::Event event;
    S status;
    std::optional<Message::Kind> kind;
  };
  // The same key press appears with both statuses, so the status alone decides the result. A
  // cursor move passes even when captured, unlike Tab and Escape.
  const Case cases[] = {
      {"Tab", ui::KeyPressed{ui::Code::Tab, tab, {}}, S::Ignored, Message::Kind::FocusNext},
      {"Tab in a text edit", ui::KeyPressed{ui::Code::Tab, tab, {}}, S::Captured, std::nullopt},
      {"Shift+Tab in a text edit", ui::KeyPressed{ui::Code::Tab, tab, {.shift = true}}, S::Captured, std::nullopt},
      {"Escape", ui::KeyPressed{ui::Code::Escape, escape, {}}, S::Ignored, Message::Kind::EscapePressed},
      {"Escape the canvas sent", ui::KeyPressed{ui::Code::Escape, escape, {}}, S::Captured, std::nullopt},
      {"Escape released", ui::KeyReleased{ui::Code::Escape, escape, {}}, S::Ignored, std::nullopt},
      {"a captured cursor move", ui::MouseMoved{{1, 2}}, S::Captured, Message::Kind::CursorMoved},
      {"another key", ui::KeyPressed{ui::Code::KeyA, {ui::Named::None, "a"}, {}}, S::Ignored, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto message = app_event_filter(c.event, c.status);
    EXPECT_EQ(message ? std::optional(message->kind()) : std::nullopt, c.kind) << c.name;
  }
  // It is the subscription's filter.
  const auto sub = app_subscription(AppState{});
  // Checks the wiring with the two results that depend on the status: a filter that ignored it
  // would let the captured Tab through.
  const auto& raw = std::get<ui::Subscription<Message>::RawEvents>(sub.entries()[2]);
  EXPECT_FALSE(raw.filter(ui::KeyPressed{ui::Code::Tab, tab, {}}, S::Captured).has_value());
  EXPECT_TRUE(raw.filter(ui::KeyPressed{ui::Code::Escape, escape, {}}, S::Ignored).has_value());
}

}  // namespace
}  // namespace tarvel::desktop
