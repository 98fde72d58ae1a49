// A real SDL window on a virtual X server: presenting, input through XTest,
// focus order, typing, the clipboard, resizing, timers and pointer shapes.
#include <gtest/gtest.h>

#include <filesystem>

#include "render_fixture.hpp"
#include "xvfb_fixture.hpp"

#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::ui {
namespace {

using namespace std::chrono_literals;

// A message's kind decides which other members count. Text carries a button's name, a field's
// content or clipboard text, while index is the field's number for Typed and the window's width
// for Resized. A default Msg is a Noop, which the slider sends because its value is of no interest
// here.
struct Msg {
  enum Kind { Pressed, Typed, TabKey, Tick, Resized, Copy, Pasted, Slow, Heavy, Noop } kind{Noop};
  std::string text{};
  int index{0};
};

// Changed in update alone and read by view and subscription. The tests poll it through the
// fixture's state() to learn that an input has come through.
struct State {
  std::vector<std::string> pressed;
  // One entry for each of the three text inputs that view builds. Typed writes by index without a
  // bounds check, so this count and the loop in view must stay equal.
  std::vector<std::string> fields{"", "", ""};
  int ticks{0};
  bool slow{false};
  bool heavy{false};  // the whole window under layers a software rasterizer shades for long
  std::vector<float> widths;
  std::optional<std::string> pasted;
};

ContainerStyle fill(std::uint32_t rgb, float alpha = 1.0f) {
  return [rgb, alpha](const Theme&) { return ContainerAppearance{std::nullopt, Color::hex(rgb, alpha), {}, {}, true}; };
}

Application<State, Msg> test_app() {
  Application<State, Msg> app;
  // An empty Task means there is nothing to follow up. TabKey and Copy return real tasks, so their
  // effects come after this call rather than from a change of state here.
  app.update = [](State& s, Msg m) -> Task<Msg> {
    switch (m.kind) {
      case Msg::Pressed: s.pressed.push_back(m.text); return {};
      case Msg::Typed: s.fields[std::size_t(m.index)] = m.text; return {};
      case Msg::TabKey: return Task<Msg>::focus_next();
      case Msg::Tick: ++s.ticks; return {};
      case Msg::Resized: s.widths.push_back(float(m.index)); return {};
      case Msg::Copy:
        return Task<Msg>::batch({Task<Msg>::write_clipboard(m.text),
                                 Task<Msg>::read_clipboard([](std::optional<std::string> t) { return Msg{Msg::Pasted, t.value_or("<none>")}; })});
      case Msg::Pasted: s.pasted = m.text; return {};
      // Clearing the count makes later ticks provably newer than the switch to the slow timer.
      case Msg::Slow: s.slow = true; s.ticks = 0; return {};
      case Msg::Heavy: s.heavy = true; return {};
      case Msg::Noop: return {};
    }
    return {};
  };
  app.view = [](const State& s) -> Element {
    if (s.heavy) {
      Stack layers;
      // Each layer is almost clear, but 200 of them add up: 1 - 0.99^200 is about 0.87, so a shown
      // heavy frame would turn white areas plainly red.
      for (int i = 0; i < 200; ++i) layers.push(container(space(Fixed(480), Fixed(360))).style(fill(0xFF0000, 0.01f)));
      return layers;
    }
    // The tests click at fixed points that follow from this layout. With padding 20 and spacing
    // 10, the box covers 20..120 × 20..50, the nested buttons 20..120 × 60..100, and the slider
    // starts at y = 110 with the fields below it. Changing a size or the order here moves those
    // points.
    Flex fields = column().spacing(8);
    for (int i = 0; i < 3; ++i)
      fields.push(text_input("field", s.fields[std::size_t(i)]).id("f" + std::to_string(i)).on_input([i](std::string v) {
        return Msg{Msg::Typed, std::move(v), i};
      }));
    // The inner button fills the left 40 units and the spacer leaves 60 more that belong to the
    // outer button alone. Their different texts tell which one took a click.
    const Element nested = button(row({button(space(Fixed(40), Fixed(40))).padding(0).on_press(Msg{Msg::Pressed, "inner"}),
                                       space(Fixed(60), Fixed(40))}))
                               .padding(0)
                               .on_press(Msg{Msg::Pressed, "outer"});
    // The box turns blue once a button was pressed: a part of the window changes.
    return container(column({container(space(Fixed(100), Fixed(30))).style(fill(s.pressed.empty() ? 0xD8D8D8 : 0x3366CC)), nested,
                             slider_i32(0, 10, 5, [](std::int32_t) { return Msg{}; }).width(Fixed(150)),
                             std::move(fields)})
                         .spacing(10)
                         .width(Fixed(300)))
        .padding(20);
  };
  app.subscription = [](const State& s) {
    // The timer's period depends on the state, so setting slow replaces the 16 ms timer with a 100
    // ms one.
    return Subscription<Msg>::batch(
        {Subscription<Msg>::every(s.slow ? 100ms : 16ms, [](Clock::time_point) { return Msg{Msg::Tick}; }),
         Subscription<Msg>::on_resize([](float w, float) { return Msg{Msg::Resized, "", int(w)}; }),
         Subscription<Msg>::listen_raw([](const Event& e, EventStatus) -> std::optional<Msg> {
           // The event's status is ignored, so Tab moves the focus whether or not a widget has
           // already handled the key.
           if (const auto* k = std::get_if<KeyPressed>(&e); k && k->key.named == Named::Tab) return Msg{Msg::TabKey};
           return std::nullopt;
         })});
  };
  return app;
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This must come before the window is created: starting the server sets DISPLAY and
    // SDL_VIDEODRIVER, which SDL reads to choose where it opens. A failed assertion in SetUp also
    // keeps the test body from running.
    ASSERT_NE(testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = Window::create({"tarvel ui test", {480, 360}, scale, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    runner = std::make_unique<Runner<State, Msg>>(test_app(), *window, window->context(), [] { return Clock::now(); });
    runner->start();
    input = std::make_unique<testing::XInput>(testing::xvfb().display(), window->native_handle(*window->window_id()));
    // The condition is never true, so all ten rounds run and give the first frame time to reach
    // the server before a test begins.
    pump_until([] { return false; }, 10);
  }
  // Runs the loop until `done` or `rounds` rounds have passed.
  bool pump_until(const std::function<bool()>& done, int rounds = 200) {
    // With nothing arriving, the default 200 rounds of 20 ms make a limit of about 4 seconds.
    for (int i = 0; i < rounds; ++i) {
      // The deadline lets a round end without events, so conditions that depend on the server or
      // on timers are still asked again.
      auto events = window->wait_events(Clock::now() + 20ms);
      runner->process(events);
      // Presenting follows processing, so the condition below sees a window that already reflects
      // this round's events.
      if (runner->take_dirty()) {
        EXPECT_TRUE(window->present(runner->ui()).has_value());
      }
      // Asked after the round's work, so at least one round runs even when the condition already
      // holds.
      if (done()) return true;
    }
    return done();
  }
  State& state() { return runner->state(); }

  float scale{1.0f};
  // Members are destroyed in reverse order, so the runner, which is built on this window, goes
  // before it. Keep the window declared first.
  std::unique_ptr<Window> window;
  std::unique_ptr<Runner<State, Msg>> runner;
  std::unique_ptr<testing::XInput> input;
};

TEST_F(WindowTest, PresentsAFrameThatTheServerShows) {
  const Pixels shot = input->screenshot(480, 360);
  std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
  ASSERT_TRUE(write_png(shot, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/window_present.png").has_value());
  // The centre of the grey box, whose 0xD8 is 216 in each channel.
  EXPECT_EQ(shot.at(70, 35), (Pixels::Rgba{216, 216, 216, 255}));
  // Inside the 20-unit padding, where just the window's background shows.
  EXPECT_EQ(shot.at(5, 5), (Pixels::Rgba{255, 255, 255, 255}));
}

// The window keeps its last frame and redraws only the part that changed; the server must
// show the whole new frame, not just whatever the last redrawn part leaves.
TEST_F(WindowTest, APartRedrawnShowsOnTheServerWithTheRestKept) {
  const auto near = [](Pixels::Rgba a, Pixels::Rgba b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
  };
  input->click({40, 80});
  ASSERT_TRUE(pump_until([&] { return !state().pressed.empty(); }));
  // The state changes before the new picture is on the server, so the screenshot is polled too.
  EXPECT_TRUE(pump_until([&] { return near(input->screenshot(480, 360).at(70, 35), {0x33, 0x66, 0xCC, 255}); }));
  const Pixels shot = input->screenshot(480, 360);
  std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
  ASSERT_TRUE(write_png(shot, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/window_part_redrawn.png").has_value());
  EXPECT_EQ(shot.at(5, 5), (Pixels::Rgba{255, 255, 255, 255}));
  // Right of the 340-wide content and far from the box, so this pixel belongs to the part that
  // must be kept.
  EXPECT_EQ(shot.at(470, 350), (Pixels::Rgba{255, 255, 255, 255}));
}

// Only the parts a frame changed go up to the window: after each such frame, after the window
// was covered and after a resize, the window shows the whole frame as drawn, pixel for pixel.
TEST_F(WindowTest, PartsPutUpAloneLeaveTheWindowShowingTheWholeFrame) {
  // Declared outside the lambda so that the failure messages can print the count from the last
  // comparison.
  std::size_t differing = 0;
  const auto shows_frame = [&] {
    const gpu::Texture& frame = window->last_frame();
    auto drawn = window->queue().read_texture(frame);
    if (!drawn) return false;
    // Taking the size from the frame keeps both buffers the same shape, so one index names the
    // same pixel in each.
    const Pixels shot = input->screenshot(frame.width(), frame.height());
    differing = 0;
    // Steps over whole RGBA pixels and leaves out alpha, which a screenshot always fills with 255.
    // A pixel with three wrong channels counts once.
    for (std::size_t i = 0; i < shot.rgba.size(); i += 4)
      differing += shot.rgba[i] != (*drawn)[i] || shot.rgba[i + 1] != (*drawn)[i + 1] || shot.rgba[i + 2] != (*drawn)[i + 2];
    return differing == 0;
  };
  const auto save = [&](const std::string& name) {
    std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
    const gpu::Texture& frame = window->last_frame();
    ASSERT_TRUE(write_png(input->screenshot(frame.width(), frame.height()), std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/" + name).has_value());
  };
  ASSERT_TRUE(pump_until(shows_frame)) << differing << " pixels differ at the start";
  input->click({40, 80}); // the box turns blue
  // Both conditions are needed: before the click is handled, the old frame still matches the
  // window and would pass alone.
  ASSERT_TRUE(pump_until([&] { return !state().pressed.empty() && shows_frame(); })) << differing << " pixels differ";
  EXPECT_EQ(input->screenshot(480, 360).at(70, 35), (Pixels::Rgba{0x33, 0x66, 0xCC, 255}));
  save("window_parts_put_up.png");

  input->click({100, 150}); // the first field, whose caret blinks
  input->key("a");
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "a" && shows_frame(); })) << differing << " pixels differ";

  // Glyphs already in the atlas: the frames after the cover and the resize change in parts.
  input->cover(200, 120);
  // Taken before the loop runs again, so the window has had no chance to repaint. Black here
  // proves that the cover really destroyed pixels, without which the next check would prove
  // nothing.
  EXPECT_EQ(input->screenshot(480, 360).at(70, 35), (Pixels::Rgba{0, 0, 0, 255})) << "the cover left the window as it was";
  input->key("a");
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "aa" && shows_frame(); })) << differing << " pixels differ after the cover";
  save("window_parts_after_cover.png");

  window->set_size({400, 300});
  // The width is checked first because the frame from before the resize could still match what is
  // shown.
  ASSERT_TRUE(pump_until([&] { return window->last_frame().width() == 400 && shows_frame(); }))
      << differing << " pixels differ after the resize";
  input->key("a");
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "aaa" && shows_frame(); })) << differing << " pixels differ";
  save("window_parts_after_resize.png");
}

TEST_F(WindowTest, ClicksReachTheInnermostButton) {
  input->click({40, 80}); // the inner button: 20..60 × 60..100
  ASSERT_TRUE(pump_until([&] { return !state().pressed.empty(); }));
  input->click({100, 80}); // the outer button's own area
  ASSERT_TRUE(pump_until([&] { return state().pressed.size() >= 2; }));
  // Comparing the whole list also catches an inner click passed on to the outer button, which
  // would add another "outer".
  EXPECT_EQ(state().pressed, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(WindowTest, TabMovesFocusInOrderAndTypingFillsTheFocusedField) {
  input->click({100, 150}); // the first field
  pump_until([] { return false; }, 5);
  input->key("a");
  input->key("b", {.shift = true});
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "aB"; })) << state().fields[0];
  input->key("Tab");
  // Tab moves the focus through a message and a task, so the loop runs before the next key.
  // Otherwise "z" could still go to the first field.
  pump_until([] { return false; }, 5);
  input->key("z");
  ASSERT_TRUE(pump_until([&] { return state().fields[1] == "z"; })) << state().fields[1];
  EXPECT_EQ(state().fields[0], "aB");
}

// Keys typed faster than a frame arrive in one batch: the text of each stays with its own key.
TEST_F(WindowTest, AKeyTypedRightAfterSelectAllReplacesTheSelection) {
  input->click({100, 150});
  pump_until([] { return false; }, 5);
  input->key("a");
  input->key("b");
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "ab"; })) << state().fields[0];
  // The loop does not run between these three keys. Control+A selects "ab", "7" replaces it and
  // "8" is added after it, giving "78".
  input->key("a", {.control = true});
  input->key("7");
  input->key("8");
  ASSERT_TRUE(pump_until([&] { return state().fields[0] == "78"; })) << state().fields[0];
}

TEST_F(WindowTest, ClipboardRoundTripsThroughTheSystemClipboard) {
  // Text outside ASCII shows that multi-byte UTF-8 survives both directions.
  runner->send({Msg::Copy, "Скопировано ✓"});
  ASSERT_TRUE(pump_until([&] { return state().pasted.has_value(); }));
  EXPECT_EQ(*state().pasted, "Скопировано ✓");
}

TEST_F(WindowTest, ResizingSendsTheNewSize) {
  window->set_size({640, 400});
  ASSERT_TRUE(pump_until([&] { return !state().widths.empty(); }));
  EXPECT_EQ(state().widths.back(), 640);
  EXPECT_EQ(runner->ui().layout().size().width, 340); // content 300 + padding
}

TEST_F(WindowTest, TickRunsAt16MsAndSwitchesTo100Ms) {
  EXPECT_EQ(runner->timer_periods(), (std::vector{16ms}));
  ASSERT_TRUE(pump_until([&] { return state().ticks >= 3; }));
  runner->send({Msg::Slow});
  pump_until([&] { return state().slow; });
  EXPECT_EQ(runner->timer_periods(), (std::vector{100ms}));
  // Slow set the count to 0, so one tick is enough to show that a timer still runs after the
  // switch.
  ASSERT_TRUE(pump_until([&] { return state().ticks >= 1; }));
}

// A frame still being shaded when the window is asked to close is given up: the window keeps
// showing the frame before it, and the close waits to be taken.
TEST_F(WindowTest, AFrameStillShadedWhenTheWindowIsClosedIsNotShown) {
  runner->send({Msg::Heavy});
  runner->process({});
  ASSERT_TRUE(state().heavy);
  const NativeHandle handle = window->native_handle(*window->window_id());
  testing::request_close(testing::xvfb().display(), handle.window);
  input->sync();
  // Taken by the server is not yet read by the window: the frame is drawn with the request in
  // the window's queue, where the wait for the frame finds it however late it comes to look.
  testing::receive_events(handle.display);
  ASSERT_TRUE(window->close_waiting());
  ASSERT_TRUE(window->present(runner->ui()).has_value());
  const Pixels shot = input->screenshot(480, 360);
  std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
  ASSERT_TRUE(write_png(shot, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/window_closed_while_shaded.png").has_value());
  EXPECT_EQ(shot.at(5, 5), (Pixels::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(shot.at(70, 35), (Pixels::Rgba{216, 216, 216, 255}));
  (void)window->wait_events(Clock::now() + 20ms);
  EXPECT_TRUE(window->close_requested());
}

TEST_F(WindowTest, PointerShapeFollowsWhatIsUnderIt) {
  input->move({40, 80});
  ASSERT_TRUE(pump_until([&] { return window->cursor() == Interaction::Pointer; }));
  // The slider starts at y = 110 and spans 20..170 across.
  input->move({60, 118}); // the slider
  ASSERT_TRUE(pump_until([&] { return window->cursor() == Interaction::Grab; }));
  input->move({100, 150});
  ASSERT_TRUE(pump_until([&] { return window->cursor() == Interaction::Text; }));
}

class ScaledWindowTest : public WindowTest {
protected:
  void SetUp() override {
    // Set before the base SetUp, which passes it to Window::create.
    scale = 1.5f;
    WindowTest::SetUp();
  }
};

TEST_F(ScaledWindowTest, DrawsAtTheOverriddenScale) {
  // Layout stays in logical units, so the content is 340 wide as at scale 1.
  EXPECT_EQ(runner->ui().layout().size().width, 340);
  const Pixels shot = input->screenshot(720, 540);
  // Screenshots are in physical pixels: (70, 35) becomes (105, 52), still inside the box, which
  // now covers 30..180 × 30..75.
  EXPECT_EQ(shot.at(int(70 * 1.5f), int(35 * 1.5f)), (Pixels::Rgba{216, 216, 216, 255}));
  // XInput takes physical pixels as well, so (60, 120) is the inner button's centre at (40, 80).
  input->click({40 * 1.5f, 80 * 1.5f});
  ASSERT_TRUE(pump_until([&] { return !state().pressed.empty(); }));
  EXPECT_EQ(state().pressed.front(), "inner");
}

} // namespace
} // namespace tarvel::ui
