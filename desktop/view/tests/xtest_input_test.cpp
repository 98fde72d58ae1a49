// Real input under Xvfb through XTest: the style kit's hover and press looks and the
// embed-code editor's keys, checked by the pixels on screen and the Message that comes out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/update/editor_message.hpp"
#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/window/window.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using namespace std::chrono_literals;
using Rgba = ui::Pixels::Rgba;

class RealInput : public ::testing::Test {
 protected:
  void start(std::function<ui::Element(const AppState&)> view, AppState state = {}) {
    ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = ui::Window::create({"tarvel view test", {480, 320}, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    ui::Application<AppState, Message> app;
    app.state = std::move(state);
    app.view = std::move(view);
    app.update = [this](AppState& s, Message m) -> ui::Task<Message> {
      // The editor's edits are applied as update would, so the next view shows them.
      if (auto* edit = m.get_if<Message::IframeEmbedInputEdited>(); edit && s.iframe_editor_content)
        s.iframe_editor_content->perform(edit->action);
      seen.push_back(std::move(m));
      return {};
    };
    runner = std::make_unique<ui::Runner<AppState, Message>>(std::move(app), *window, window->context(),
                                                             [] { return ui::Clock::now(); });
    runner->start();
    input = std::make_unique<ui::testing::XInput>(ui::testing::xvfb().display(), window->native_handle(*window->window_id()));
    pump(10);
  }
  void pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      runner->process(window->wait_events(ui::Clock::now() + 20ms));
      if (runner->take_dirty()) {
        EXPECT_TRUE(window->present(runner->ui()).has_value());
      }
    }
  }
  ui::Pixels shot(const std::string& name) {
    pump(5);
    ui::Pixels p = input->screenshot(480, 320);
    std::filesystem::create_directories(TARVEL_VIEW_TEST_OUTPUT_DIR);
    EXPECT_TRUE(ui::write_png(p, std::string(TARVEL_VIEW_TEST_OUTPUT_DIR) + "/" + name + ".png").has_value());
    return p;
  }
  template <typename P>
  int count() const {
    return int(std::ranges::count_if(seen, [](const Message& m) { return m.is<P>(); }));
  }
  static bool near(Rgba a, Rgba b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

  std::unique_ptr<ui::Window> window;
  std::unique_ptr<ui::Runner<AppState, Message>> runner;
  std::unique_ptr<ui::testing::XInput> input;
  std::vector<Message> seen;
};

// Three buttons at fixed places: a selected toggle, a hover-blue button and a disabled primary.
ui::Element style_board(const AppState&) {
  auto box = [](ui::ButtonStyle style, Message m) {
    return ui::Element(ui::button(ui::space(ui::Fixed(100), ui::Fixed(40))).padding(0).style(std::move(style)).on_press(std::move(m)));
  };
  return ui::container(ui::row({box(styles::widget_style_r6_toggle(true), Message::Undo{}),
                                box(styles::widget_style_r4_hover_blue(styles::kTextColor), Message::Redo{}),
                                widgets::labelled_button("Создать", Message::SubmitCreateBoard{}, true, false)})
                           .spacing(20))
      .padding(20);
}

TEST_F(RealInput, SelectedToggleKeepsItsFillWhileHovered) {
  start(style_board);
  const Rgba selected{231, 240, 255, 255};
  EXPECT_TRUE(near(shot("toggle_idle").at(70, 40), selected));
  input->move({70, 40});
  EXPECT_TRUE(near(shot("toggle_hovered").at(70, 40), selected));
  input->click({70, 40});
  pump(5);
  EXPECT_EQ(count<Message::Undo>(), 1);
}

TEST_F(RealInput, HoverBlueLightsWhileHoveredAndNotWhilePressed) {
  start(style_board);
  input->move({190, 40});
  EXPECT_TRUE(near(shot("hover_blue_hovered").at(190, 40), Rgba{0xD8, 0xE2, 0xF5, 255}));
  input->press();
  EXPECT_TRUE(near(shot("hover_blue_pressed").at(190, 40), Rgba{255, 255, 255, 255}));
  input->release();
  pump(5);
  EXPECT_EQ(count<Message::Redo>(), 1);
}

TEST_F(RealInput, DisabledPrimaryButtonIsGreyAndSendsNothing) {
  start(style_board);
  input->move({290, 40});
  EXPECT_TRUE(near(shot("disabled_primary_hovered").at(266, 32), Rgba{0xB5, 0xB5, 0xB5, 255}));
  input->click({290, 40});
  pump(5);
  EXPECT_EQ(count<Message::SubmitCreateBoard>(), 0);
}

TEST_F(RealInput, CtrlEnterSubmitsABlankEmbedEditor) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.iframe_editor_open = true;
  s.iframe_editor_content = std::make_shared<ui::EditorContent>();
  start(shell_view, std::move(s));
  window->set_size({1000, 640});
  pump(10);
  // Into the text area: spaces and a line break are edits; "Встроить" stays disabled.
  input->click({500, 320});
  pump(5);
  const int clicks = count<Message::IframeEmbedInputEdited>();
  for (const char* key : {"space", "Return", "space"}) {
    input->key(key);
    pump(5);
  }
  EXPECT_EQ(count<Message::IframeEmbedInputEdited>(), clicks + 3);
  EXPECT_EQ(runner->state().iframe_editor_content->text(), " \n ");
  EXPECT_EQ(count<Message::SubmitIframeEmbed>(), 0);
  input->key("Return", ui::Modifiers{false, true, false, false});
  pump(10);
  EXPECT_EQ(count<Message::SubmitIframeEmbed>(), 1);
  EXPECT_EQ(runner->state().iframe_editor_content->text(), " \n ");
  input->key("Escape");
  pump(10);
  EXPECT_EQ(count<Message::CloseIframeEmbedEditor>(), 1);
}

}  // namespace
}  // namespace tarvel::desktop::view
