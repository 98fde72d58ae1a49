/*
 * Builds a colour picker: rows of preset swatches, a row of the user's own colours and, when the
 * state asks for it, an HSV editor with a hex input. The picker holds no colour itself; each view
 * is built from AppState, and clicks, drags and typing come back only as messages. The two
 * canvases share one drag handler and differ in how they draw and how they turn a position into a
 * message. Drawing and hit mapping must stay inverse to each other, or the marker would drift from
 * the pointer.
 */
#include "tarvel/desktop/view/color_picker.hpp"

#include <algorithm>
#include <memory>

#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/canvas.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fixed;

namespace {

// Carries its own grey and red strokes, so preset_swatch uses it without a tint.
constexpr std::string_view kNoneIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 18 18' fill='none'>"
    "<circle cx='9' cy='9' r='7' stroke='#cccccc' stroke-width='1.5'/>"
    "<path d='M3.5 14.5L14.5 3.5' stroke='#e53935' stroke-width='1.5' stroke-linecap='round'/></svg>";

// Channels are copied without scaling, so both types must use the same range.
Color to_ui(const ColorValue& c) { return Color{c.r, c.g, c.b, c.a}; }

// Lives outside the canvas program because on_event is const and every view call creates a new
// program object; a flag kept in the program would not outlast a rebuild in mid-drag.
struct DragState : ui::WidgetState {
  bool dragging = false;
};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Takes hue in degrees and saturation and value as fractions from 0 to 1; the conversion yields
// 8-bit channels, hence rgb8.
Color hsv_colour(float h, float s, float v) {
  const auto rgb = hsv_to_rgb(h, s, v);
  return Color::rgb8(rgb[0], rgb[1], rgb[2]);
}

// Press over the surface starts a drag; moves while dragging publish the clamped position.
class ColorSurface : public ui::CanvasProgram {
 public:
  // on_event casts the state to DragState without a check, so a subclass that overrides this must
  // still return a DragState.
  std::unique_ptr<ui::WidgetState> make_state() const override { return std::make_unique<DragState>(); }
  ui::EventStatus on_event(ui::WidgetState& raw, const ui::Event& event, ui::Rect bounds, ui::Cursor cursor,
                           ui::Shell& shell) const override {
    auto& state = static_cast<DragState&>(raw);
    if (const auto* p = std::get_if<ui::MousePressed>(&event); p && p->button == ui::MouseButton::Left) {
      // A drag can only begin inside the surface. The message goes out on the press itself, so a
      // plain click picks a colour without any movement.
      if (cursor && bounds.contains(*cursor)) {
        state.dragging = true;
        shell.publish(message_at(cursor->x - bounds.x, cursor->y - bounds.y, bounds));
      }
    } else if (std::holds_alternative<ui::MouseMoved>(event)) {
      // There is no bounds test here: once a drag has begun, the pointer may leave the surface and
      // the position sticks to the nearest edge. On a surface 190 wide, a pointer 30 to the right
      // of it still reports x = 190.
      if (state.dragging && cursor) {
        shell.publish(message_at(std::clamp(cursor->x - bounds.x, 0.0f, bounds.width),
                                 std::clamp(cursor->y - bounds.y, 0.0f, bounds.height), bounds));
      }
    } else if (const auto* r = std::get_if<ui::MouseReleased>(&event); r && r->button == ui::MouseButton::Left) {
      // Ends the drag wherever the pointer is, so a release outside the surface does not leave it
      // stuck on.
      state.dragging = false;
    }
    // Returned even after a message was published, so the surface never reports an event as
    // consumed.
    return ui::EventStatus::Ignored;
  }

 protected:
  // Receives x and y relative to the top left corner of bounds, not window coordinates.
  virtual Message message_at(float x, float y, ui::Rect bounds) const = 0;
};

class HueStrip final : public ColorSurface {
 public:
  explicit HueStrip(float hue) : hue_(hue) {}
  void draw(const ui::WidgetState&, ui::Frame& frame, ui::Cursor) const override {
    const float w = frame.size().width, h = frame.size().height;
    if (w < 1 || h < 1) return;
    // Paints 72 flat bars as a stepped gradient. Dividing by 71 makes the first bar hue 0 and the
    // last hue 360, so both ends are red. Each bar is one unit wider than its share, and the
    // overlap hides seams at fractional widths.
    for (int i = 0; i < 72; ++i)
      frame.fill_rectangle({float(i) * w / 72, 0, w / 72 + 1, h}, hsv_colour(float(i) / 71 * 360, 1, 1));
    // The marker is 4 wide and centred on the hue: at width 190 and hue 180 it spans 93 to 97. Its
    // top and bottom edges lie one unit outside the frame, which leaves mainly the two vertical
    // lines visible.
    frame.stroke(ui::Path::rectangle({w * clamp01(hue_ / 360) - 2, -1, 4, h + 2}), ui::Stroke{Color::white(), 2});
  }

 private:
  // Inverse of the marker position in draw: x = 95 on a width of 190 gives hue 180. The y
  // coordinate has no effect.
  Message message_at(float x, float, ui::Rect bounds) const override {
    return Message::ColorHueChanged{clamp01(x / bounds.width) * 360};
  }
  float hue_;
};

class SaturationValueField final : public ColorSurface {
 public:
  SaturationValueField(float hue, float saturation, float value) : hue_(hue), saturation_(saturation), value_(value) {}
  void draw(const ui::WidgetState&, ui::Frame& frame, ui::Cursor) const override {
    const float w = frame.size().width, h = frame.size().height;
    if (w < 1 || h < 1) return;
    // Approximates the field with 24 by 24 cells for the current hue. Saturation grows to the
    // right and value falls downwards, so the top left cell is white and the bottom row black.
    // Cells overlap by one unit to hide seams.
    for (int j = 0; j < 24; ++j)
      for (int i = 0; i < 24; ++i)
        frame.fill_rectangle({float(i) * w / 24, float(j) * h / 24, w / 24 + 1, h / 24 + 1},
                             hsv_colour(hue_, float(i) / 23, 1 - float(j) / 23));
    // Value is flipped because y grows downwards. On the 190 by 140 field, saturation 0.5 and
    // value 0.75 put the marker at (95, 35), and message_at turns that point back into the same
    // pair.
    const ui::Point at{w * saturation_, h * (1 - value_)};
    // The white ring covers radii 5 to 7 and the half-transparent black one 7 to 8, so the marker
    // stands out on both dark and light colours.
    frame.stroke(ui::Path::circle(at, 6), ui::Stroke{Color::white(), 2});
    frame.stroke(ui::Path::circle(at, 7.5f), ui::Stroke{Color{0, 0, 0, 0.5f}, 1});
  }
  ui::Interaction interaction(const ui::WidgetState&, ui::Rect bounds, ui::Cursor cursor) const override {
    return cursor && bounds.contains(*cursor) ? ui::Interaction::Crosshair : ui::Interaction::None;
  }

 private:
  Message message_at(float x, float y, ui::Rect bounds) const override {
    return Message::ColorFieldChanged{clamp01(x / bounds.width), 1 - clamp01(y / bounds.height)};
  }
  float hue_, saturation_, value_;
};

ui::Element preset_swatch(const std::string& preset, const std::string& current,
                          const std::function<Message(const std::string&)>& on_preset) {
  // "none" is a preset without a colour: it gets a white tile with the icon and must not reach
  // hex_to_rgba.
  const bool none = preset == "none";
  ui::Element content = none ? ui::Element(widgets::icon_svg(kNoneIcon, 18)) : ui::Element(ui::space());
  return ui::button(ui::container(std::move(content)).width(Fixed(22)).height(Fixed(22)).center())
      .width(Fixed(22))
      .height(Fixed(22))
      .padding(0)
      .style(widget_style_r4_swatch(none ? Color::white() : to_ui(hex_to_rgba(preset)), preset == current))
      .on_press(on_preset(preset));
}

ui::Element plus_icon(Color tint) { return widgets::icon_svg(icons::plus, 14).tint(tint); }

}  // namespace

// Lists recent colours first, then custom ones, leaving out presets and repeats regardless of
// letter case; the first spelling met is kept. With preset #FF0000, recent #ff0000 and #00aa00,
// and custom #00AA00 and #0000ff, the result is #00aa00, #0000ff.
std::vector<std::string> own_color_row(const AppState& state, const std::vector<std::string>& presets) {
  std::vector<std::string> out;
  // Captures out by reference, so each colour pushed below counts as seen for the ones after it.
  auto seen = [&](const std::string& c) {
    auto same = [&](const std::string& other) { return equal_ignoring_ascii_case(c, other); };
    return std::any_of(presets.begin(), presets.end(), same) || std::any_of(out.begin(), out.end(), same);
  };
  for (const auto* list : {&state.recent_colors, &state.custom_colors})
    for (const std::string& c : *list)
      if (!seen(c)) out.push_back(c);
  return out;
}

ui::Element saturation_value_field(float hue, float saturation, float value) {
  return ui::canvas(std::make_shared<SaturationValueField>(hue, saturation, value)).width(Fixed(190)).height(Fixed(140));
}

ui::Element hue_strip(float hue) {
  return ui::canvas(std::make_shared<HueStrip>(hue)).width(Fixed(190)).height(Fixed(14));
}

ui::Element color_picker(const AppState& state, const std::vector<std::string>& presets, const std::string& current,
                         const std::function<Message(const std::string&)>& on_preset) {
  ui::Flex grid = ui::column().spacing(6);
  // Splits the presets into rows of nine; the inner std::min keeps a short last row in range.
  // Twenty presets give rows of 9, 9 and 2.
  for (std::size_t i = 0; i < presets.size(); i += 9) {
    ui::Flex row = ui::row().spacing(6);
    for (std::size_t j = i; j < std::min(i + 9, presets.size()); ++j) row.push(preset_swatch(presets[j], current, on_preset));
    grid.push(std::move(row));
  }
  ui::Flex own = ui::row().spacing(6).align_items(Alignment::Center);
  for (const std::string& c : own_color_row(state, presets)) {
    // Own colours publish PickCustomColor directly, whereas preset swatches leave the choice of
    // message to the caller's on_preset.
    own.push(ui::button(ui::space(Fixed(22), Fixed(22)))
                 .width(Fixed(22))
                 .height(Fixed(22))
                 .padding({5, 10})
                 .style(widget_style_r11_swatch(to_ui(hex_to_rgba(c)), equal_ignoring_ascii_case(c, current)))
                 .on_press(Message(Message::PickCustomColor{c})));
  }
  const Color toggle_tint = state.custom_color_picker_open ? kAccentColor : kTextColor;
  own.push(ui::button(plus_icon(toggle_tint))
               .padding(4)
               .style(widget_style_r11_outline_ghost(toggle_tint))
               .on_press(Message(Message::ToggleCustomColorPicker{})));
  ui::Flex out = ui::column({std::move(grid), ui::text("Пользовательские цвета").size(11), std::move(own)}).spacing(8);
  if (state.custom_color_picker_open) {
    // Submitting the field and pressing the plus button both send this text as it stood when the
    // view was built. Typing only publishes CustomColorHexChanged, so an edit counts once the
    // state has taken it in and the view is rebuilt.
    const std::string input = state.custom_color_hex_input;
    out.push(ui::column(
                 {saturation_value_field(state.picker_hue, state.picker_saturation, state.picker_value),
                  hue_strip(state.picker_hue),
                  ui::row({ui::container(ui::space(Fixed(30), Fixed(30)))
                               .width(Fixed(30))
                               .height(Fixed(30))
                               .style(widget_style_r6_hsv_preview(state.picker_hue, state.picker_saturation,
                                                                  state.picker_value)),
                           ui::text_input("#RRGGBB", input)
                               .width(Fixed(110))
                               .padding(5)
                               .on_input([](std::string text) { return Message(Message::CustomColorHexChanged{std::move(text)}); })
                               .on_submit(Message(Message::PickCustomColor{input})),
                           ui::button(plus_icon(kTextColor)).padding(6).on_press(Message(Message::PickCustomColor{input}))})
                      .spacing(6)
                      .align_items(Alignment::Center)})
                 .spacing(8));
  }
  return out;
}

}  // namespace tarvel::desktop::view
