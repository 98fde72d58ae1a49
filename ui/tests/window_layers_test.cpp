// Layers of a board screen in a real window driven by XTest: a modal
// backdrop over a tab, a drag across a popup, keys stopping at a focused
// field, shortcuts by physical key on a Russian layout, a tooltip at the edge.
#include <gtest/gtest.h>

#include <filesystem>

#include "render_fixture.hpp"
#include "xvfb_fixture.hpp"

#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/canvas.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::ui {
namespace {

using namespace std::chrono_literals;

// The board: records the input that reaches it.
struct Board : CanvasProgram {
  // Held by pointer because the methods below are const and still have to record. The test reads
  // the same list through its own handle on the board.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  void draw(const WidgetState&, Frame& frame, Cursor) const override {
    frame.fill_rectangle({0, 0, frame.size().width, frame.size().height}, Color::hex(0xF0F0F0));
  }
  EventStatus on_event(WidgetState&, const Event& event, Rect bounds, Cursor cursor, Shell&) const override {
    // Keys come before the cursor check, since they must be recorded wherever the pointer is.
    if (const auto* k = std::get_if<KeyPressed>(&event)) {
      seen->push_back("key " + std::to_string(int(k->code)) + (k->modifiers.control ? " ctrl" : ""));
      return EventStatus::Captured;
    }
    // The cursor is empty while a layer above has the pointer, so a plain hover over the popup
    // records nothing.
    if (!cursor) return EventStatus::Ignored;
    if (std::holds_alternative<MouseMoved>(event)) seen->push_back("move");
    // Only a press inside the bounds is captured. Moves and releases are recorded without a bounds
    // check, so a drag that ends elsewhere still shows up.
    if (const auto* p = std::get_if<MousePressed>(&event); p && bounds.contains(*cursor)) {
      seen->push_back(p->button == MouseButton::Right ? "press right" : "press");
      return EventStatus::Captured;
    }
    if (std::holds_alternative<MouseReleased>(event))
      seen->push_back("release " + std::to_string(int(cursor->x)) + "," + std::to_string(int(cursor->y)));
    return EventStatus::Ignored;
  }
  Interaction interaction(const WidgetState&, Rect bounds, Cursor cursor) const override {
    return cursor && bounds.contains(*cursor) ? Interaction::Crosshair : Interaction::None;
  }
};

// The name picks the branch in update. The text carries a value only for "modal" and "search" and
// stays empty otherwise.
struct Msg {
  std::string name{};
  std::string text{};
};

struct State {
  bool modal{false};
  std::string search{"кот"};
  std::vector<std::string> messages;
};

ContainerStyle filled(Color c, float radius = 0) {
  // Colour and radius are captured by value, because the style function outlives this call.
  return [c, radius](const Theme&) { return ContainerAppearance{std::nullopt, c, Border{{}, 0, Radius(radius)}, {}, true}; };
}

// As bytes this is about (31, 31, 36), below the limits of is_tip, so a change here must keep to
// them or the pixel counts drop to 0.
constexpr Color kTipColor = Color{0.12f, 0.12f, 0.14f, 1.0f};

Application<State, Msg> board_app(std::shared_ptr<Board> board) {
  Application<State, Msg> app;
  app.update = [](State& s, Msg m) -> Task<Msg> {
    // Only the text "on" opens the modal; any other text closes it.
    if (m.name == "modal") s.modal = m.text == "on";
    else if (m.name == "search") s.search = m.text;
    else s.messages.push_back(m.name);
    return {};
  };
  app.view = [board](const State& s) -> Element {
    auto tip = [](std::string label, Tooltip::Position at, std::string hover) {
      // The mouse area reports the pointer entering and asks for the hand shape, while the button
      // inside it sends "tab" when pressed. A blocked hover and a blocked press can thus be told
      // apart.
      return tooltip(mouse_area(button(text(std::move(label))).on_press(Msg{"tab"}))
                         .on_enter(Msg{std::move(hover)})
                         .interaction(Interaction::Pointer),
                     text("Подсказка у края окна").color(Color::white()), at)
          .style(filled(kTipColor, 6));
    };
    // Layers pushed later lie above earlier ones, so the board is at the very bottom and gets only
    // what the others let through.
    Stack layers = stack({canvas(board)});
    layers.push(container(row({tip("Доска", Tooltip::Position::Bottom, "hover"), horizontal_space(),
                               tip("Ещё", Tooltip::Position::Right, "hover edge")}))
                    .padding(10)
                    .width(Fill));
    // A popup in the middle and a search field at the bottom left.
    layers.push(container(container(space(Fixed(120), Fixed(80))).style(filled(Color::white())))
                    .width(Fill)
                    .height(Fill)
                    .center());
    // The padding puts the field's corner at (10, 300), which is why the tests click it at (60,
    // 312).
    layers.push(container(text_input("Поиск", s.search).id("search").on_input([](std::string v) {
                            return Msg{"search", std::move(v)};
                          }).width(Fixed(160)))
                    .padding(Padding{300, 0, 0, 10}));
    if (s.modal) {
      // Pushed after the normal layers so that it covers them all. The card goes in last, above
      // the backdrop, and takes its own presses instead of sending "close".
      layers.push(mouse_area(container(space(Fill, Fill)).width(Fill).height(Fill).style(filled(Color::black().with_alpha(0.45f))))
                      .on_press(Msg{"close"}));
      layers.push(container(mouse_area(container(space(Fixed(200), Fixed(100))).style(filled(Color::white())))
                                .on_press(Msg{"card"}))
                      .width(Fill)
                      .height(Fill)
                      .center());
    }
    return layers.width(Fill).height(Fill);
  };
  return app;
}

class WindowLayersTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = Window::create({"tarvel layers test", {480, 360}, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    // The runner is built on the window and its context, so the window must exist first. The input
    // helper comes last, as it needs the native handle, and the final pump gives the first frame
    // time to appear.
    runner = std::make_unique<Runner<State, Msg>>(board_app(board), *window, window->context(), [] { return Clock::now(); });
    runner->start();
    input = std::make_unique<testing::XInput>(testing::xvfb().display(), window->native_handle(*window->window_id()));
    pump(10);
  }
  // Each round waits up to 20 ms for events, hands them to the runner, presents if something
  // changed and only then tests the condition. With no events at all, 200 rounds give up after
  // about 4 seconds.
  bool pump_until(const std::function<bool()>& done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      auto events = window->wait_events(Clock::now() + 20ms);
      runner->process(events);
      if (runner->take_dirty()) {
        EXPECT_TRUE(window->present(runner->ui()).has_value());
      }
      if (done()) return true;
    }
    return done();
  }
  // The condition is never true, so all the rounds run; use it to let things settle, or to show
  // that nothing more arrives.
  void pump(int rounds) { pump_until([] { return false; }, rounds); }
  std::vector<std::string>& seen() { return *board->seen; }
  std::vector<std::string>& messages() { return runner->state().messages; }
  bool saw(const std::string& what) { return std::ranges::find(seen(), what) != seen().end(); }
  Pixels shot(const std::string& name) {
    Pixels p = input->screenshot(480, 360);
    std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
    EXPECT_TRUE(write_png(p, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/" + name + ".png").has_value());
    return p;
  }
  static bool is_tip(Pixels::Rgba c) { return c.r < 45 && c.g < 45 && c.b < 50; }
  static int tip_pixels(const Pixels& p, Rect r) {
    int n = 0;
    // The right and bottom edges are left out, and the rectangle must lie inside the 480 × 360
    // picture.
    for (int y = int(r.y); y < int(r.bottom()); ++y)
      for (int x = int(r.x); x < int(r.right()); ++x) n += is_tip(p.at(std::uint32_t(x), std::uint32_t(y)));
    return n;
  }

  std::shared_ptr<Board> board = std::make_shared<Board>();
  std::unique_ptr<Window> window;
  // Declared after the window it is built on, so it is destroyed before it.
  std::unique_ptr<Runner<State, Msg>> runner;
  std::unique_ptr<testing::XInput> input;
};

TEST_F(WindowLayersTest, AModalBackdropTakesHoverTooltipPressAndPointerShapeFromTheTab) {
  // Without the modal: the tab hovers, shows its tooltip under it and asks for a pointing hand.
  input->move({30, 20});
  ASSERT_TRUE(pump_until([&] { return window->cursor() == Interaction::Pointer; }));
  EXPECT_EQ(messages(), std::vector<std::string>{"hover"});
  pump(5);
  EXPECT_GT(tip_pixels(shot("layers_tab_tooltip"), {0, 45, 250, 40}), 200);
  // Leaving the tab matters: only a new entry would send "hover" again, and that is what the
  // backdrop must prevent. The messages are then cleared so that the last check sees nothing older
  // than the modal.
  input->move({300, 200});
  pump(5);
  messages().clear();

  runner->send({"modal", "on"});
  pump(5);
  input->move({30, 20});
  ASSERT_TRUE(pump_until([&] { return window->cursor() == Interaction::Idle; }));
  pump(5);
  EXPECT_EQ(tip_pixels(shot("layers_modal_over_tab"), {0, 45, 250, 40}), 0);
  input->click({30, 20});
  ASSERT_TRUE(pump_until([&] { return !messages().empty(); }));
  pump(5);
  // Exactly one message: neither "hover" nor "tab" came from the tab under the backdrop.
  EXPECT_EQ(messages(), std::vector<std::string>{"close"});
  EXPECT_FALSE(saw("press"));
}

TEST_F(WindowLayersTest, ADragFromTheBoardAcrossThePopupKeepsItsMovesAndRelease) {
  input->drag({60, 200}, {240, 180}, 6); // ends in the popup (180..300 × 140..220)
  ASSERT_TRUE(pump_until([&] { return !seen().empty() && seen().back().starts_with("release"); }));
  EXPECT_EQ(seen().back(), "release 240,180");
  // The drag has 6 steps, and at least 5 must be recorded even though the last ones lie over the
  // popup.
  EXPECT_GE(std::ranges::count(seen(), std::string("move")), 5);
  // Released, the popup hides the board again.
  seen().clear();
  // Still inside the popup but with no button held, so the board must no longer see the pointer.
  input->move({245, 185});
  pump(10);
  EXPECT_FALSE(saw("move"));
  // The right button reaches the board as such.
  input->click({60, 200}, MouseButton::Right);
  ASSERT_TRUE(pump_until([&] { return saw("press right"); }));
}

TEST_F(WindowLayersTest, BackspaceInTheFocusedFieldStaysThereAndReachesTheBoardOtherwise) {
  input->click({60, 312}); // the search field
  pump(5);
  input->key("BackSpace");
  // The edit returns as a "search" message through update, so the changed state proves that the
  // field took the key.
  ASSERT_TRUE(pump_until([&] { return runner->state().search != "кот"; }));
  pump(5);
  EXPECT_FALSE(saw("key " + std::to_string(int(Code::Backspace))));
  // A press on the board takes the focus from the field; the same key must then reach the board.
  input->click({400, 250}); // the board: the field loses the focus
  pump(5);
  input->key("BackSpace");
  ASSERT_TRUE(pump_until([&] { return saw("key " + std::to_string(int(Code::Backspace))); }));
}

TEST_F(WindowLayersTest, CtrlZOnARussianLayoutArrivesAsThePhysicalZ) {
  // Looked up before the layout changes, since a Russian map may have no key for the symbol z. The
  // key code names the same physical key under both layouts.
  const unsigned z = input->keycode("z");
  ASSERT_TRUE(testing::xvfb().set_layout("ru"));
  // Some X servers take setxkbmap's answer yet keep the old map; then there is nothing to test.
  if (input->keycode("Cyrillic_ya") == 0u) GTEST_SKIP() << "the server kept its layout after setxkbmap ru";
  input->move({400, 250});
  pump(5);
  input->key_code(z, {.control = true});
  // The result is kept and checked only after the layout is set back, because the X server is
  // shared and later tests would inherit the Russian map.
  const bool arrived = pump_until([&] { return saw("key " + std::to_string(int(Code::KeyZ)) + " ctrl"); });
  EXPECT_TRUE(testing::xvfb().set_layout("us"));
  EXPECT_TRUE(arrived);
}

TEST_F(WindowLayersTest, ATooltipAtTheRightEdgeStaysInsideTheWindow) {
  // With 10 pixels of padding the tab ends at x 470, which leaves far too little room for a bubble
  // on its right.
  input->move({460, 20}); // "Ещё" at the right edge; its tooltip would open to the right
  ASSERT_TRUE(pump_until([&] { return std::ranges::count(messages(), std::string("hover edge")) == 1; }));
  pump(5);
  const Pixels p = shot("layers_tooltip_edge");
  // The bubble ends at the window's right edge and lies wholly inside.
  EXPECT_TRUE(is_tip(p.at(478, 20)));
  // Counts the right 200 columns of the top strip, so a bubble pushed mostly out of the window
  // would fall short.
  EXPECT_GT(tip_pixels(p, {280, 0, 200, 45}), 1000);
}

} // namespace
} // namespace tarvel::ui
