// The application on a real SDL window under Xvfb, driven by real input: the pacing that a
// pointer move over the board brings, and the title area's presses as the X server receives
// them. The board clock is the test's; the X server runs in its own time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "program_x11.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/main/subscription.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/window/window.hpp"
#include "tarvel/utils/tasks/runtime.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AppRunner = ui::Runner<AppState, Message>;

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui::testing::xvfb().display(), nullptr);
    // Nothing the handlers write lands in the user's own folder.
    dir_ = fs::temp_directory_path() / ("tarvel-real-window-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("TARVEL_SESSION_FILE", (dir_ / "session.json").c_str(), 1);
    board::set_now_ms([this] { return now_; });
    board::set_board_activity_ms(0);
    // One window for the process: a second GL context in one process is not to be relied on.
    static auto shared = ui::Window::create(ui::WindowOptions{.title = "Tarvel window test", .size = {800, 600}});
    ASSERT_TRUE(shared.has_value()) << shared.error();
    window_ = shared->get();
  }
  void TearDown() override {
    board::set_now_ms({});
    ::unsetenv("TARVEL_SESSION_FILE");
    fs::remove_all(dir_);
  }

  std::unique_ptr<AppRunner> runner(std::function<ui::Element(const AppState&)> view) {
    ui::Application<AppState, Message> app;
    app.update = [this](AppState& state, Message message) {
      ticks_ += message.kind() == Message::Kind::Tick;
      return update(state, std::move(message));
    };
    app.view = std::move(view);
    app.subscription = app_subscription;
    auto r = std::make_unique<AppRunner>(std::move(app), *window_, window_->context(), [] { return ui::Clock::now(); },
                                         &executor_);
    r->start();
    return r;
  }

  // Runs the event loop until `done` holds; false when `limit` passed first.
  bool pump_until(AppRunner& r, const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = ui::Clock::now() + limit;
    while (!done()) {
      const auto now = ui::Clock::now();
      if (now > end) return false;
      r.process(window_->wait_events(std::min(r.next_deadline().value_or(now + 50ms), now + 50ms)));
      if (r.take_dirty()) (void)window_->present(r.ui());
    }
    return true;
  }

  std::uintptr_t x_window() const { return window_->native_handle(*window_->window_id()).window; }

  double now_ = 9'000'000'000.0;
  int ticks_ = 0;
  fs::path dir_;
  utils::tasks::Runtime executor_;
  ui::Window* window_ = nullptr;
};

TEST_F(RealWindow, APointerMoveOverTheBoardBringsFastTicksFor300Ms) {
  auto r = runner([](const AppState&) { return widgets::board_surface(); });
  using Periods = std::vector<std::chrono::milliseconds>;
  EXPECT_EQ(r->timer_periods(), Periods{100ms}) << "no board drawn, nothing going on";

  ui::testing::XInput input(ui::testing::xvfb().display(), window_->native_handle(*window_->window_id()));
  input.move({200, 200});
  input.move({240, 230});
  ASSERT_TRUE(pump_until(*r, [&] { return r->timer_periods() == Periods{16ms}; })) << "the move reached no one";
  const double moved_at = now_;
  EXPECT_EQ(board::last_board_input_ms(), moved_at);

  // The fast pace holds while the move is under 300 ms old, and ends at 300 ms.
  struct Step {
    double since_move_ms;
    std::chrono::milliseconds period;
  };
  for (const Step step : {Step{299, 16ms}, Step{300, 100ms}}) {
    now_ = moved_at + step.since_move_ms;
    const int before = ticks_;
    ASSERT_TRUE(pump_until(*r, [&] { return ticks_ > before; })) << step.since_move_ms;
    EXPECT_EQ(r->timer_periods(), Periods{step.period}) << step.since_move_ms;
  }
}

TEST_F(RealWindow, TitleAreaPressesCloserThan400MsMaximiseTheWindowElseMoveIt) {
  struct Case {
    double gap_ms;
    std::vector<std::string> requests;
  };
  for (const Case& c : {Case{399, {"move", "maximise"}}, Case{400, {"move", "move"}}}) {
    testing::WindowManagerRequests requests;
    auto r = runner([](const AppState&) { return ui::space(); });
    for (double gap : {10'000.0, c.gap_ms}) {
      now_ += gap;
      r->send(Message::TitleBarPressed{});
      ASSERT_TRUE(pump_until(*r, [&] { return r->state().title_bar_pressed_at == now_; })) << c.gap_ms;
    }
    EXPECT_EQ(requests.of(x_window(), 2, 5s), c.requests) << c.gap_ms;
  }
}

}  // namespace
}  // namespace tarvel::desktop
