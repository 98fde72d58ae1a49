// The selection toolbar under Xvfb driven by XTest: a hex colour typed into the fill popup's
// colour editor, Enter on it, and a preset swatch pressed, checked by the messages that come
// out and the picker's preview on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/view/selection_toolbar.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/window/window.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using namespace std::chrono_literals;
using Rgba = ui::Pixels::Rgba;

constexpr ui::Size kWindow{560, 600};

ToolbarBoard top_board() {
  ToolbarBoard b;
  b.viewport = {kWindow.width, kWindow.height};
  b.bounds = {200, 60, 300, 120};  // no room above: the toolbar goes 22 under the selection
  return b;
}

ui::Element toolbar_only(const AppState& s) {
  auto layer = selection_toolbar(s, top_board(), {});
  return layer ? std::move(*layer) : ui::Element(ui::space());
}

class ToolbarRealInput : public ::testing::Test {
 protected:
  void SetUp() override { board::insert_open_board("xtest-board"); }
  void TearDown() override { board::remove_open_board("xtest-board"); }
  void start(AppState state) {
    ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = ui::Window::create({"tarvel toolbar test", kWindow, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    ui::Application<AppState, Message> app;
    app.state = std::move(state);
    app.view = toolbar_only;
    app.update = [this](AppState& s, Message m) -> ui::Task<Message> {
      // The editor's input keeps the typed text and a valid colour moves the picker to it.
      if (const auto* typed = m.get_if<Message::CustomColorHexChanged>()) {
        s.custom_color_hex_input = typed->text;
        if (const auto hsv = hex_to_hsv(typed->text)) {
          s.picker_hue = hsv->hue;
          s.picker_saturation = hsv->saturation;
          s.picker_value = hsv->value;
        }
      }
      seen.push_back(std::move(m));
      return {};
    };
    runner = std::make_unique<ui::Runner<AppState, Message>>(std::move(app), *window, window->context(),
                                                             [] { return ui::Clock::now(); });
    runner->start();
    input = std::make_unique<ui::testing::XInput>(ui::testing::xvfb().display(),
                                                  window->native_handle(*window->window_id()));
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
    ui::Pixels p = input->screenshot(std::uint32_t(kWindow.width), std::uint32_t(kWindow.height));
    std::filesystem::create_directories(TARVEL_VIEW_TEST_OUTPUT_DIR);
    EXPECT_TRUE(ui::write_png(p, std::string(TARVEL_VIEW_TEST_OUTPUT_DIR) + "/" + name + ".png").has_value());
    return p;
  }
  // Laid-out boxes of the window's tree with this size, in tree order.
  std::vector<ui::Rect> boxes_sized(float w, float h) {
    std::vector<ui::Rect> out;
    walk(runner->ui().layout(), {0, 0}, w, h, out);
    return out;
  }
  static void walk(const ui::LayoutNode& node, ui::Point origin, float w, float h, std::vector<ui::Rect>& out) {
    const ui::Rect b = node.bounds.translated({origin.x, origin.y});
    if (std::abs(b.width - w) < 0.5f && std::abs(b.height - h) < 0.5f &&
        (out.empty() || !(out.back() == b)))
      out.push_back(b);
    for (const ui::LayoutNode& c : node.children) walk(c, b.position(), w, h, out);
  }
  template <typename P>
  const P* last() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (const P* p = it->get_if<P>()) return p;
    return nullptr;
  }

  std::unique_ptr<ui::Window> window;
  std::unique_ptr<ui::Runner<AppState, Message>> runner;
  std::unique_ptr<ui::testing::XInput> input;
  std::vector<Message> seen;
};

TEST_F(ToolbarRealInput, AHexTypedIntoTheFillPopupsEditorReachesThePickerAndEnterPicksIt) {
  AppState s;
  s.tabs = {BoardTab{}, BoardTab{"xtest-board", "Доска"}};
  s.active_tab = 1;
  s.selection = std::vector<SelectedElement>{SelectedElement{3, "shape", {}, {{"shape", {{"fillColor", "#FFC107"}}}}, false}};
  s.open_popup = "fill";
  s.custom_color_picker_open = true;
  start(std::move(s));
  shot("toolbar_fill_editor_before");
  // The hex input is the editor's one 110-wide field.
  std::vector<ui::Rect> field;
  for (float h = 20; h < 40 && field.empty(); h += 0.5f) field = boxes_sized(110, h);
  ASSERT_EQ(field.size(), 1u);
  input->click({field[0].x + 40, field[0].y + field[0].height / 2});
  pump(5);
  for (const char* key : {"3", "3", "6", "6", "c", "c"}) {
    input->key(key);
    pump(3);
  }
  pump(5);
  const auto* typed = last<Message::CustomColorHexChanged>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->text, "3366cc");
  EXPECT_EQ(runner->state().custom_color_hex_input, "3366cc");
  // The preview (30 × 30 beside the field) shows the typed colour.
  const auto preview = boxes_sized(30, 30);
  ASSERT_FALSE(preview.empty());
  const ui::Pixels p = shot("toolbar_fill_editor_typed");
  const Rgba c = p.at(std::uint32_t(preview.back().x + 15), std::uint32_t(preview.back().y + 15));
  EXPECT_TRUE(std::abs(c.r - 0x33) <= 3 && std::abs(c.g - 0x66) <= 3 && std::abs(c.b - 0xCC) <= 3)
      << int(c.r) << "," << int(c.g) << "," << int(c.b);
  input->key("Return");
  pump(5);
  const auto* picked = last<Message::PickCustomColor>();
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->color, "3366cc");
  // A preset swatch (22 × 22; the fifth is #E91E63) sets the fill.
  const auto presets = boxes_sized(22, 22);
  ASSERT_GE(presets.size(), 17u);
  input->click({presets[4].x + 11, presets[4].y + 11});
  pump(5);
  const auto* fill = last<Message::SetFillColor>();
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->color, "#E91E63");
}

}  // namespace
}  // namespace tarvel::desktop::view
