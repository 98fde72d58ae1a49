// Real input under Xvfb through XTest: the style kit's hover and press looks and the
// embed-code editor's keys, checked by the pixels on screen and the Message that comes out.
#include <gtest/gtest.h>


#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/state/editor_message.hpp"
#include "tarvel/desktop/view/color_picker.hpp"
#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "real_input_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

// The embed editor's edits are applied as update would, so the next view shows them.
void apply_embed_edit(AppState& s, const Message& m) {
  if (const auto* edit = m.get_if<Message::IframeEmbedInputEdited>(); edit && s.iframe_editor_content)
    s.iframe_editor_content->perform(edit->action);
}

class RealInput : public testing::RealInputTest {
 protected:
  void start(View view, AppState state = {}) { start_window({480, 320}, std::move(view), std::move(state), apply_embed_edit); }
  static bool near(Rgba a, Rgba b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }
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

TEST_F(RealInput, ADragPastTheHueStripsEndKeepsSending360) {
  start([](const AppState&) { return ui::Element(ui::container(hue_strip(0)).padding({20, 0, 0, 20})); });
  // The strip is 190 × 14 at (20, 20): its middle is hue 180; the drag leaves it to the right
  // and below.
  input->drag({115, 27}, {300, 80}, 8);
  pump(5);
  std::vector<float> hues;
  for (const Message& m : seen)
    if (m.is<Message::ColorHueChanged>()) hues.push_back(m.get<Message::ColorHueChanged>().hue);
  ASSERT_GE(hues.size(), 2u);
  EXPECT_NEAR(hues.front(), 180, 1);
  EXPECT_FLOAT_EQ(hues.back(), 360);
  int at_end = 0;
  for (float h : hues) at_end += h == 360;
  EXPECT_GE(at_end, 2) << "every move past the end sends 360";
}

}  // namespace
}  // namespace tarvel::desktop::view
