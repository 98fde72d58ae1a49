// The step the application runs just before a frame is drawn: a canvas whose own work decides
// what the frame's widgets show gets them rebuilt for that frame, so the next press lands on
// what the frame showed.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
namespace {

using testing::FakeHost;
using testing::ManualClock;

struct Msg {
  std::string pressed;
};

struct State {
  int shown = 0;  // what the canvas's step reported last
  int views = 0;
  std::vector<std::string> log;
};

class BeforeFrame : public testing::UiTest {
 protected:
  Application<State, Msg> app() {
    Application<State, Msg> a;
    a.update = [](State& s, Msg m) -> Task<Msg> {
      s.log.push_back(m.pressed);
      return {};
    };
    // The canvas's choice moves its button 100 down, as a selection moves its toolbar.
    a.view = [](const State& s) -> Element {
      const_cast<State&>(s).views++;
      const std::string name = s.shown == 0 ? "first" : "second";
      return column({space(Fill, Fixed(s.shown == 0 ? 0.0f : 100.0f)), button(text(name)).on_press(Msg{name})})
          .width(Fill);
    };
    a.before_frame = [this](State& s) {
      ++steps;
      if (s.shown == canvas) return false;
      s.shown = canvas;
      return true;
    };
    return a;
  }

  FakeHost host;
  ManualClock clock;
  int canvas = 0;  // what the canvas's own step decides when it runs
  int steps = 0;
};

TEST_F(BeforeFrame, AStepThatChangesTheStateRebuildsTheViewAndOneThatDoesNotLeavesIt) {
  Runner<State, Msg> runner(app(), host, context, clock.fn());
  runner.start();
  const int views = runner.state().views;
  runner.prepare_frame();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(runner.state().views, views) << "nothing changed: the view stands";

  // The canvas's step moves the button before the frame is drawn: a press where the frame
  // shows it reaches it.
  canvas = 1;
  runner.prepare_frame();
  EXPECT_EQ(runner.state().views, views + 1);
  runner.process({MouseMoved{{10, 110}}, MousePressed{MouseButton::Left, {10, 110}},
                  MouseReleased{MouseButton::Left, {10, 110}}});
  EXPECT_EQ(runner.state().log, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace tarvel::ui
