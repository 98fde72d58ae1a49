// The selection toolbar under Xvfb driven by XTest: a hex colour typed into the fill popup's
// colour editor, Enter on it, and a preset swatch pressed, checked by the messages that come
// out and the picker's preview on screen.
#include <gtest/gtest.h>

#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/view/selection_toolbar.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "real_input_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

constexpr ui::Size kWindow{560, 600};

ToolbarBoard top_board() {
  ToolbarBoard b;
  b.viewport = {kWindow.width, kWindow.height};
  b.bounds = {200, 60, 300, 120};  // no room above: the toolbar goes 22 under the selection
  return b;
}

ui::Element toolbar_only(const AppState& s) {
  auto layer = selection_toolbar(s, top_board());
  return layer ? std::move(*layer) : ui::Element(ui::space());
}

// The editor's input keeps the typed text and a valid colour moves the picker to it.
void apply_typed_hex(AppState& s, const Message& m) {
  const auto* typed = m.get_if<Message::CustomColorHexChanged>();
  if (!typed) return;
  s.custom_color_hex_input = typed->text;
  if (const auto hsv = hex_to_hsv(typed->text)) {
    s.picker_hue = hsv->hue;
    s.picker_saturation = hsv->saturation;
    s.picker_value = hsv->value;
  }
}

class ToolbarRealInput : public testing::RealInputTest {
 protected:
  void SetUp() override { board::insert_open_board("xtest-board"); }
  void TearDown() override { board::remove_open_board("xtest-board"); }
  void start(AppState state) { start_window(kWindow, toolbar_only, std::move(state), apply_typed_hex); }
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
