// The message loop: update order, tasks, subscriptions on a manual clock,
// futures on the multi-thread runtime coming back through the queue.
#include <gtest/gtest.h>

#include <thread>

#include "fake_host.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::ManualClock;

// One message type for all the tests; value holds a width, a result, a window id, a handle or a
// flag, depending on the kind.
struct Msg {
  enum Kind { Press, Tick, Resized, Raw, Clip, Later, Result, Window, Handle, Fast, Focus } kind;
  std::string text{};
  int value{0};
};

struct State {
  // One line for each logged message, in the order update saw them, which is what the tests
  // compare.
  std::vector<std::string> log;
  bool fast{true}; // 16 ms ticks while true, 100 ms otherwise
  int views{0};
};

class RuntimeTest : public testing::UiTest {
protected:
  Application<State, Msg> app() {
    Application<State, Msg> a;
    a.update = [](State& s, Msg m) -> Task<Msg> {
      switch (m.kind) {
        // The follow-up message is returned as a task and not logged here, so its later line in
        // the log shows that it made its own way through the queue.
        case Msg::Press: s.log.push_back("press " + m.text); return Task<Msg>::done({Msg::Later, "after press"});
        case Msg::Tick: s.log.push_back("tick"); return {};
        case Msg::Resized: s.log.push_back("resized " + std::to_string(m.value)); return {};
        case Msg::Raw: s.log.push_back("raw " + m.text); return {};
        case Msg::Clip: s.log.push_back("clip " + m.text); return {};
        case Msg::Later: s.log.push_back("later " + m.text); return {};
        case Msg::Result: s.log.push_back("result " + std::to_string(m.value)); return {};
        case Msg::Window: s.log.push_back("window " + std::to_string(m.value)); return {};
        case Msg::Handle: s.log.push_back("handle " + std::to_string(m.value)); return {};
        case Msg::Fast: s.fast = m.value != 0; return {};
        case Msg::Focus: return Task<Msg>::focus(m.text);
      }
      return {};
    };
    a.view = [](const State& s) -> Element {
      // The view gets a const state, so counting its calls needs the cast.
      const_cast<State&>(s).views++;
      return column({button(text("ok")).on_press(Msg{Msg::Press, "ok"}), text_input("", "").id("name")}).width(Fill);
    };
    // The period depends on the state, so a Fast message is enough to swap the timer, with no call
    // to the runner.
    a.subscription = [](const State& s) {
      return Subscription<Msg>::batch(
          {Subscription<Msg>::every(s.fast ? 16ms : 100ms, [](Clock::time_point) { return Msg{Msg::Tick}; }),
           Subscription<Msg>::on_resize([](float w, float) { return Msg{Msg::Resized, "", int(w)}; }),
           Subscription<Msg>::listen_raw([](const Event& e, EventStatus status) -> std::optional<Msg> {
             // Only presses become messages; moves and releases give nullopt and leave no line in
             // the log.
             if (std::holds_alternative<MousePressed>(e))
               return Msg{Msg::Raw, status == EventStatus::Captured ? "captured" : "ignored"};
             return std::nullopt;
           })});
    };
    return a;
  }

  FakeHost host;
  ManualClock clock;
};

TEST_F(RuntimeTest, APressGoesThroughUpdateAndItsTaskComesBackThroughTheQueue) {
  Runner<State, Msg> runner(app(), host, context, clock.fn());
  runner.start();
  // Taken after start, so views built while starting do not count.
  const int views = runner.state().views;
  runner.process({MouseMoved{{10, 10}}, MousePressed{MouseButton::Left, {10, 10}},
                  MouseReleased{MouseButton::Left, {10, 10}}});
  // In arrival order: the press (captured by the button), then the release
  // that sends the button's message, then what its task queued.
  EXPECT_EQ(runner.state().log, (std::vector<std::string>{"raw captured", "press ok", "later after press"}));
  EXPECT_GT(runner.state().views, views); // rebuilt after the round
  EXPECT_GT(host.wakes, 0);                // the done task went through the queue
  // A press that no widget takes still reaches the raw listener.
  runner.process({MousePressed{MouseButton::Left, {700, 500}}});
  EXPECT_EQ(runner.state().log.back(), "raw ignored");
}

TEST_F(RuntimeTest, TimerTicksOnePeriodAfterItStartsAndSwitchesBetween16And100) {
  Runner<State, Msg> runner(app(), host, context, clock.fn());
  runner.start();
  EXPECT_EQ(runner.timer_periods(), (std::vector{16ms}));
  // The first tick is due a full period after the start, not at once.
  EXPECT_EQ(runner.next_deadline(), clock.now + 16ms);
  clock.advance(15ms);
  runner.process({});
  EXPECT_TRUE(runner.state().log.empty());
  clock.advance(1ms);
  runner.process({});
  EXPECT_EQ(runner.state().log, (std::vector<std::string>{"tick"}));
  // Late by three periods: one tick, not a burst.
  clock.advance(50ms);
  // The clock stands at 66 ms, past the ticks due at 32, 48 and 64, yet only one is added to the
  // first.
  runner.process({});
  EXPECT_EQ(std::count(runner.state().log.begin(), runner.state().log.end(), "tick"), 2);
  runner.send({Msg::Fast, "", 0});
  runner.process({});
  EXPECT_EQ(runner.timer_periods(), (std::vector{100ms}));
  // The new period counts from the moment of the switch, not from the old timer's last tick.
  EXPECT_EQ(runner.next_deadline(), clock.now + 100ms);
  clock.advance(99ms);
  runner.process({});
  EXPECT_EQ(std::count(runner.state().log.begin(), runner.state().log.end(), "tick"), 2);
  clock.advance(1ms);
  runner.process({});
  EXPECT_EQ(std::count(runner.state().log.begin(), runner.state().log.end(), "tick"), 3);
}

TEST_F(RuntimeTest, ResizeReachesTheSubscriptionAndTheLayout) {
  Runner<State, Msg> runner(app(), host, context, clock.fn());
  runner.start();
  // The host's size and the event have to agree: one is what the host reports, the other what
  // announces the change.
  host.size = {1024, 700};
  runner.process({WindowResized{1024, 700}});
  EXPECT_EQ(runner.state().log, (std::vector<std::string>{"resized 1024"}));
  EXPECT_EQ(runner.ui().layout().size().width, 1024);
}

TEST_F(RuntimeTest, TasksReachTheClipboardTheWindowAndTheFocus) {
  auto a = app();
  // Keeps the usual update, so the replacement below handles the press alone and passes on all
  // other messages, such as those its own tasks send.
  auto inner = a.update;
  a.update = [inner](State& s, Msg m) -> Task<Msg> {
    if (m.kind == Msg::Press)
      return Task<Msg>::batch({Task<Msg>::write_clipboard("copied"),
                               Task<Msg>::read_clipboard([](std::optional<std::string> t) { return Msg{Msg::Clip, t.value_or("none")}; }),
                               Task<Msg>::latest_window([](std::optional<WindowId> id) { return Msg{Msg::Window, "", int(id.value_or(0))}; }),
                               Task<Msg>::toggle_maximize(7), Task<Msg>::start_move(7),
                               Task<Msg>::native_handle(7, [](NativeHandle h) { return Msg{Msg::Handle, "", int(h.window)}; }),
                               Task<Msg>::delay(400ms, Msg{Msg::Later, "delayed"}), Task<Msg>::focus("name")});
    return inner(s, std::move(m));
  };
  Runner<State, Msg> runner(std::move(a), host, context, clock.fn());
  runner.start();
  runner.send({Msg::Press});
  runner.process({});
  // The effects on the host are there after one round, while the messages the tasks send back wait
  // in the queue for the next.
  EXPECT_EQ(host.clip.text, "copied");
  EXPECT_EQ(host.maximized_toggles, std::vector<WindowId>{7});
  EXPECT_EQ(host.moves, std::vector<WindowId>{7});
  EXPECT_TRUE(runner.ui().has_focus());
  runner.process({});
  // In the order of the batch, and the read already finds the text written before it. The delayed
  // message is absent because the manual clock has not moved.
  EXPECT_EQ(runner.state().log, (std::vector<std::string>{"clip copied", "window 7", "handle 42"}));
  clock.advance(400ms);
  runner.process({});
  EXPECT_NE(std::find(runner.state().log.begin(), runner.state().log.end(), "later delayed"), runner.state().log.end());
}

// The sleep suspends the coroutine, so the result does not come straight from the call; 21 gives
// the 42 expected below.
utils::tasks::Task<int> compute(int x) {
  co_await utils::tasks::sleep_for(1ms);
  co_return x * 2;
}

TEST_F(RuntimeTest, FutureRunsOnTheRuntimeAndItsResultWakesTheLoop) {
  // Declared before the runner, which holds a pointer to it, and so destroyed after it.
  utils::tasks::Runtime runtime({2, 1});
  auto a = app();
  auto inner = a.update;
  a.update = [inner](State& s, Msg m) -> Task<Msg> {
    if (m.kind == Msg::Press) return Task<Msg>::perform(compute(21), [](int v) { return Msg{Msg::Result, "", v}; });
    return inner(s, std::move(m));
  };
  Runner<State, Msg> runner(std::move(a), host, context, clock.fn(), &runtime);
  runner.start();
  runner.send({Msg::Press});
  // Read after the send, so that a wake caused by the send is not taken for the result's.
  const int wakes = host.wakes;
  runner.process({});
  // Waits in real time, since the runtime's threads do not follow the manual clock: at most 500
  // turns of 2 ms, about a second, before the assertion fails.
  for (int i = 0; i < 500 && host.wakes == wakes; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_GT(host.wakes, wakes);
  runner.process({});
  EXPECT_EQ(runner.state().log, (std::vector<std::string>{"result 42"}));
}

// A focused field's caret asks for a redraw at its next blink: the loop wakes for it once and
// draws, and the deadline moves on instead of staying in the past, where every wait for events
// would return at once.
TEST_F(RuntimeTest, ACaretBlinkRedrawsOnceAtItsTimeAndTheDeadlineMovesOn) {
  auto a = app();
  // Without a timer the caret is the only thing left that can set a deadline.
  a.subscription = [](const State&) { return Subscription<Msg>{}; };  // no ticks
  Runner<State, Msg> runner(std::move(a), host, context, clock.fn());
  runner.start();
  runner.send({Msg::Focus, "name"});
  runner.process({});
  ASSERT_TRUE(runner.ui().has_focus());
  runner.process({KeyReleased{}});
  (void)runner.take_dirty();
  const auto blink = runner.next_deadline();
  ASSERT_TRUE(blink);
  EXPECT_GT(*blink, clock.now);
  // A millisecond early nothing may be redrawn, so waking too soon costs no frame.
  clock.now = *blink - 1ms;
  runner.process({});
  EXPECT_FALSE(runner.take_dirty());
  clock.now = *blink;
  runner.process({});
  EXPECT_TRUE(runner.take_dirty());
  // The blink that has passed is no longer a deadline, so the loop can sleep.
  EXPECT_FALSE(runner.next_deadline());
  // The clock has not moved and the flag was taken above, so a second round at the same instant
  // must not ask for another frame.
  runner.process({});
  EXPECT_FALSE(runner.take_dirty());
}
} // namespace
} // namespace tarvel::ui
