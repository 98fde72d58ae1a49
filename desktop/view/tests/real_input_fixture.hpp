#pragma once
// A window of views under the test's Xvfb driven by XTest: the application runs its own event
// loop on the toolkit's runner, `update` is the test's (it records every message and may apply
// some), and screenshots are written as PNGs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/window/window.hpp"
#include "tarvel/utils/tasks/runtime.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop::view::testing {

class RealInputTest : public ::testing::Test {
 protected:
  using View = std::function<ui::Element(const AppState&)>;
  // Applied to the state before a message is recorded, as `update` would.
  using Apply = std::function<void(AppState&, const Message&)>;
  using Update = std::function<ui::Task<Message>(AppState&, Message)>;

  void start_window(ui::Size size, View view, AppState state = {}, Apply apply = {}) {
    start_app(size, std::move(view), std::move(state), [this, apply = std::move(apply)](AppState& s, Message m) {
      if (apply) apply(s, m);
      seen.push_back(std::move(m));
      return ui::Task<Message>();
    });
  }
  // With the application's own `update` (or any other), which records nothing; the tasks it
  // returns run on a runtime of the test's.
  void start_app(ui::Size size, View view, AppState state, Update update) {
    if (!runtime) runtime = std::make_unique<utils::tasks::Runtime>();
    ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
    window_size = size;
    auto w = ui::Window::create({"tarvel view test", size, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    ui::Application<AppState, Message> app;
    app.state = std::move(state);
    app.view = std::move(view);
    app.update = std::move(update);
    runner = std::make_unique<ui::Runner<AppState, Message>>(std::move(app), *window, window->context(),
                                                             [] { return ui::Clock::now(); }, runtime.get());
    runner->start();
    input = std::make_unique<ui::testing::XInput>(ui::testing::xvfb().display(),
                                                  window->native_handle(*window->window_id()));
    pump(10);
  }
  void pump(int rounds) {
    using namespace std::chrono_literals;
    for (int i = 0; i < rounds; ++i) {
      runner->process(window->wait_events(ui::Clock::now() + 20ms));
      if (runner->take_dirty()) {
        EXPECT_TRUE(window->present(runner->ui()).has_value());
      }
    }
  }
  ui::Pixels shot(const std::string& name) {
    pump(5);
    ui::Pixels p = input->screenshot(std::uint32_t(window_size.width), std::uint32_t(window_size.height));
    std::filesystem::create_directories(TARVEL_VIEW_TEST_OUTPUT_DIR);
    EXPECT_TRUE(ui::write_png(p, std::string(TARVEL_VIEW_TEST_OUTPUT_DIR) + "/" + name + ".png").has_value());
    return p;
  }
  template <typename P>
  int count() const {
    int n = 0;
    for (const Message& m : seen) n += m.is<P>();
    return n;
  }
  template <typename P>
  const P* last() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (const P* p = it->get_if<P>()) return p;
    return nullptr;
  }
  // Laid-out boxes of the window's tree with this size, in tree order.
  std::vector<ui::Rect> boxes_sized(float w, float h) const {
    std::vector<ui::Rect> out;
    walk_sized(runner->ui().layout(), {0, 0}, w, h, out);
    return out;
  }

  ui::Size window_size{};
  std::unique_ptr<utils::tasks::Runtime> runtime;  // outlives the runner
  std::unique_ptr<ui::Window> window;
  std::unique_ptr<ui::Runner<AppState, Message>> runner;
  std::unique_ptr<ui::testing::XInput> input;
  std::vector<Message> seen;

 private:
  static void walk_sized(const ui::LayoutNode& node, ui::Point origin, float w, float h, std::vector<ui::Rect>& out) {
    const ui::Rect b = node.bounds.translated({origin.x, origin.y});
    if (std::abs(b.width - w) < 0.5f && std::abs(b.height - h) < 0.5f && (out.empty() || !(out.back() == b)))
      out.push_back(b);
    for (const ui::LayoutNode& c : node.children) walk_sized(c, b.position(), w, h, out);
  }
};

}  // namespace tarvel::desktop::view::testing
