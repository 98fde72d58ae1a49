// The colour picker drawn and driven headless: preset rows, the own-colour row, the editor
// and the drags of its two surfaces.
#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "tarvel/desktop/view/color_picker.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

// The entry count fixes the row layout checked below: seventeen swatches split into nine and
// eight. The hex digits are lower case, so an upper-case spelling in a state tests the case-blind
// comparison.
const std::vector<std::string> kPresets{"none",    "#e03131", "#2f9e44", "#1971c2", "#f08c00", "#ffffff",
                                        "#000000", "#868e96", "#ae3ec9", "#0c8599", "#66a80f", "#e8590c",
                                        "#fab005", "#f783ac", "#5c7cfa", "#ced4da", "#343a40"};

// The "preset:" prefix marks a press on a preset, so a press on an own colour, which arrives as
// the bare hex text, can be told from it.
Message preset_message(const std::string& c) { return Message::PickCustomColor{"preset:" + c}; }

class ColorPicker : public testing::ViewTest {
 protected:
  // The padding of 10 puts the first preset swatch at (10, 10), and the press points in the tests
  // are computed from that corner. Changing the padding or the window size moves every hard-coded
  // point.
  void show_picker(const AppState& s, const std::string& current = "#1971c2") {
    show(ui::container(color_picker(s, kPresets, current, preset_message)).padding(10), {280, 420});
  }
  int swatches(float size) {
    int n = 0;
    for (const ui::Rect& b : testing::unique_boxes(boxes())) n += b.width == size && b.height == size;
    return n;
  }
};

// Recent colours come before custom ones and the first spelling met is kept. "#E03131" drops out
// as the preset "#e03131", "#ABCDEF" as a repeat of "#abcdef", and the second "#123456" as an
// exact repeat, which leaves three colours.
TEST_F(ColorPicker, OwnColoursSkipPresetsAndRepeatsIgnoringCase) {
  AppState s;
  s.recent_colors = {"#E03131", "#abcdef", "#123456"};
  s.custom_colors = {"#ABCDEF", "#654321", "#123456"};
  EXPECT_EQ(own_color_row(s, kPresets), (std::vector<std::string>{"#abcdef", "#123456", "#654321"}));
}

TEST_F(ColorPicker, SeventeenPresetsMakeRowsOfNineAndEightAndTheEditorOpensBelow) {
  AppState s;
  s.recent_colors = {"#abcdef"};
  show_picker(s);
  draw("color_picker_closed");
  // The preset row boxes: two rows, 9 and 8 swatches of 22.
  std::map<float, int> rows;
  // The own-colour row also holds swatches of 22, so the y limit of 80 keeps it out of the count.
  // The map is ordered by y, which makes its first entry the upper row.
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 22 && b.height == 22 && b.y < 80) ++rows[b.y];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.begin()->second, 9);
  EXPECT_EQ(std::next(rows.begin())->second, 8);

  // Hue 30 at full saturation and value is halfway from red to yellow: red 255, green 255 × 30 /
  // 60 ≈ 128, blue 0. That is the colour of the hex text and the one probed in the preview.
  s.custom_color_picker_open = true;
  s.picker_hue = 30;
  s.picker_saturation = 1;
  s.picker_value = 1;
  s.custom_color_hex_input = "#FF8000";
  show_picker(s);
  const ui::Pixels p = draw("color_picker_editor");
  // The field's top-right is the pure hue, the preview is the picked colour.
  bool orange = false;
  // The preview is recognised by its 30 × 30 size and sampled at its centre, 15 in from each side.
  // The flag is overwritten by each box of that size, so the last one decides.
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 30 && b.height == 30)
      orange = testing::near(p.at(std::uint32_t(b.x + 15), std::uint32_t(b.y + 15)), Rgba{255, 128, 0, 255}, 8);
  EXPECT_TRUE(orange);
}

TEST_F(ColorPicker, DraggingPastTheHueStripsEndKeepsSending360) {
  show(ui::container(hue_strip(0)).padding({10, 10, 10, 10}), {220, 40});
  draw("hue_strip");
  // Keeps the hue values in sending order and drops other kinds of message, so the counts below
  // speak of hue changes alone.
  auto hues = [](const std::vector<Message>& sent) {
    std::vector<float> out;
    for (const Message& m : sent)
      if (m.is<Message::ColorHueChanged>()) out.push_back(m.get<Message::ColorHueChanged>().hue);
    return out;
  };
  // Pressed outside and moved in: nothing.
  EXPECT_TRUE(hues(send({ui::MouseMoved{{5, 5}}, ui::MousePressed{ui::MouseButton::Left, {5, 5}},
                         ui::MouseMoved{{100, 15}}, ui::MouseReleased{ui::MouseButton::Left, {100, 15}}}))
                  .empty());
  // The strip starts at x = 10, and 95 into it is half of its width of 190, hence 180 of 360. The
  // next two moves lie beyond the right end, the second also below the strip, and each still sends
  // the clamped 360. The move after the release sends nothing, so three values arrive: one for the
  // press and two for the drag.
  const auto sent = hues(send({ui::MouseMoved{{10 + 95, 15}}, ui::MousePressed{ui::MouseButton::Left, {105, 15}},
                               ui::MouseMoved{{210, 15}}, ui::MouseMoved{{219, 30}},
                               ui::MouseReleased{ui::MouseButton::Left, {219, 30}}, ui::MouseMoved{{50, 15}}}));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FLOAT_EQ(sent[0], 180);
  EXPECT_FLOAT_EQ(sent[1], 360);
  EXPECT_FLOAT_EQ(sent[2], 360);
}

TEST_F(ColorPicker, TheFieldSendsSaturationAndValue) {
  show(ui::container(saturation_value_field(120, 0.5f, 0.5f)).padding(10), {220, 170});
  const ui::Pixels p = draw("saturation_value_field");
  // The probe sits a few pixels inside the corner, where the colour is already slightly off the
  // pure hue; the tolerance of 30 allows for that.
  EXPECT_TRUE(testing::near(p.at(196, 14), Rgba{0, 255, 0, 255}, 30));  // top right: the pure hue
  // The field is 140 high and starts at y = 10, so y = 149 is 139 down and the value is 1 -
  // 139/140 = 1/140. At x = 10, the left edge, saturation is 0. The drag to (-40, -40) leaves
  // through the top left and clamps to saturation 0 and value 1.
  const auto sent = send({ui::MouseMoved{{10, 149}}, ui::MousePressed{ui::MouseButton::Left, {10, 149}},
                          ui::MouseMoved{{-40, -40}}});
  ASSERT_EQ(sent.size(), 2u);
  const auto& first = sent[0].get<Message::ColorFieldChanged>();
  EXPECT_FLOAT_EQ(first.saturation, 0);
  EXPECT_NEAR(first.value, 1 / 140.0f, 1e-6);
  const auto& clamped = sent[1].get<Message::ColorFieldChanged>();
  EXPECT_FLOAT_EQ(clamped.saturation, 0);
  EXPECT_FLOAT_EQ(clamped.value, 1);
}

TEST_F(ColorPicker, PresetAndOwnSwatchesSendTheirMessages) {
  AppState s;
  s.custom_colors = {"#abcdef"};
  show_picker(s);
  // The first preset ("none") at (10, 10).
  auto sent = click({21, 21});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::PickCustomColor>().color, "preset:none");
  // The own swatch: the first 42 × 32 button below the presets and the label.
  std::optional<ui::Rect> own;
  // Keeps the topmost swatch below y = 70, which skips both preset rows. The strict comparison
  // keeps the first box found when several share a row.
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 22 && b.height == 22 && b.y > 70 && (!own || b.y < own->y)) own = b;
  ASSERT_TRUE(own.has_value());
  // Half of 22 is 11, so the press lands on the swatch's centre.
  sent = click({own->x + 11, own->y + 11});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::PickCustomColor>().color, "#abcdef");
}

}  // namespace
}  // namespace tarvel::desktop::view
