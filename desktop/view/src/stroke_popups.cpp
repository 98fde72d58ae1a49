// The popups of shapes and frames (outline, fill, title colour and title fill), connectors
// (arrows, line style, colour) and freehand strokes (pen, marker, brush).
#include <algorithm>

#include "popup_parts.hpp"
#include "view_helpers.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/color_picker.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "toolbar_icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::desktop::view {

using ui::Fixed;
namespace ti = toolbar_icons;

namespace {

// "none" is offered as a colour for outlines and fills, but not in the title, connector, marker or
// pen palettes below.
const std::vector<std::string> kStrokePresets{"none",    "#FFEB3B", "#FFC107", "#FF9800", "#E91E63", "#FF5722",
                                              "#4CAF50", "#8BC34A", "#00BCD4", "#2196F3", "#3F51B5", "#9C27B0",
                                              "#795548", "#607D8B", "#9E9E9E", "#000000", "#333333", "#FFFFFF"};
// Serves both the shape fill and the title fill; it matches the outline palette except that
// #333333 is absent.
const std::vector<std::string> kFillPresets{"none",    "#FFEB3B", "#FFC107", "#FF9800", "#E91E63", "#FF5722",
                                            "#4CAF50", "#8BC34A", "#00BCD4", "#2196F3", "#3F51B5", "#9C27B0",
                                            "#795548", "#607D8B", "#9E9E9E", "#000000", "#FFFFFF"};
const std::vector<std::string> kTitlePresets{"#000000", "#333333", "#E53935", "#FB8C00", "#FDD835", "#43A047",
                                             "#1E88E5", "#3949AB", "#8E24AA", "#6D4C41", "#9E9E9E", "#FFFFFF"};
const std::vector<std::string> kConnectorPresets{"#FFEB3B", "#FFC107", "#FF9800", "#E91E63", "#FF5722", "#4CAF50",
                                                 "#8BC34A", "#00BCD4", "#2196F3", "#3F51B5", "#9C27B0", "#795548",
                                                 "#607D8B", "#9E9E9E", "#000000", "#333333", "#FFFFFF"};
const std::vector<std::string> kMarkerPresets{"#ffe14d", "#ff9e4d", "#ff6b6b", "#69db7c", "#4dabf7", "#da77f2"};
const std::vector<std::string> kPenPresets{"#1f1f1f", "#e03131", "#f08c00", "#f5d90a", "#2f9e44", "#1971c2",
                                           "#7048e8", "#e64980", "#495057", "#ffffff", "#a86b32", "#0c8599"};

// One button of a toggle row: value is compared with the current property and sent in the message,
// icon is the picture drawn. Both are views, so they must point at text that lives as long as the
// tables, as string literals do.
struct Choice {
  std::string_view value, icon;
};
// The values in these tables travel in messages and are matched exactly against the selection's
// properties, so renaming one here alone would leave its button unlit for strokes that hold the
// old name.
constexpr Choice kArrowStyles[] = {{"triangle", ti::head_triangle}, {"angle", ti::head_angle},
                                   {"stealth", ti::head_stealth},   {"diamond", ti::head_diamond},
                                   {"circle", ti::head_circle},     {"triangleThin", ti::head_triangle_thin}};
constexpr Choice kLineTypes[] = {{"straight", ti::type_straight}, {"elbow", ti::type_elbow}, {"curved", ti::type_curved}};
constexpr Choice kPatterns[] = {{"solid", ti::pattern_solid},
                                {"dashed", ti::pattern_dashed},
                                {"wavy", ti::pattern_wavy},
                                {"dotted", ti::pattern_dotted}};
constexpr Choice kJoints[] = {{"sharp", ti::joint_sharp}, {"rounded", ti::joint_rounded}};
constexpr Choice kStrokeStyles[] = {{"solid", ti::stroke_solid}, {"dashed", ti::stroke_dashed}, {"dotted", ti::stroke_dotted}};

// Calls to_message once per choice while the row is being built, so each button holds a finished
// message. With kLineTypes and current "elbow", three buttons result and only the middle one is
// on; a current value outside the table leaves all of them off.
template <class ToMessage>
ui::Element toggle_row(std::span<const Choice> choices, std::uint32_t w, std::uint32_t h, std::string_view current,
                       ToMessage to_message) {
  ui::Flex row = ui::row().spacing(4);
  for (const Choice& c : choices)
    row.push(svg_toggle_button(c.icon, w, h, c.value == current, to_message(std::string(c.value))));
  return row;
}

// Unlike toggle_row, this hands the same tint to both the icon and the button style, so the two
// agree on whether the choice is on. The icon is set to 28 by 10 to give a wide, low line sample.
ui::Element stroke_style_row(std::string_view current) {
  ui::Flex row = ui::row().spacing(4);
  for (const Choice& c : kStrokeStyles) {
    const bool on = c.value == current;
    const ui::Color tint = toggle_tint(on);
    row.push(ui::button(widgets::icon_svg(c.icon, 28).width(Fixed(28)).height(Fixed(10)).tint(tint))
                 .padding({6, 8, 6, 8})
                 .style(styles::widget_style_r6_select_tinted(tint, on))
                 .on_press(Message(Message::SetStrokeStyle{std::string(c.value)})));
  }
  return row;
}

ui::Element opacity_slider(std::int32_t value, Message (*to_message)(std::int32_t)) {
  return word_slider("Прозрачность", value, 0, 100, to_message);
}

ui::Element column_card(std::vector<ui::Element> children) {
  return popups::card(ui::column(std::move(children)).spacing(8), 10);
}

}  // namespace

namespace popups {

// The caller must make sure a selection exists, since it is dereferenced at once. Three ids are
// matched by name and everything else falls through to the title fill popup, so the result is
// never empty and only ids meant for shapes should be passed.
std::optional<ui::Element> shape_popup(const AppState& state, std::string_view id) {
  const ShapeProps p = selection_shape_props(*state.selection);
  if (id == "stroke") {
    return column_card(
        {title("Обводка"), stroke_style_row(p.stroke_style),
         word_slider("Толщина", p.stroke_width, 1, 20, [](std::int32_t v) { return Message(Message::SetStrokeWidth{v}); }),
         opacity_slider(p.stroke_opacity, [](std::int32_t v) { return Message(Message::SetStrokeOpacity{v}); }),
         color_picker(state, kStrokePresets, p.stroke_color,
                      [](const std::string& c) { return Message(Message::SetStrokeColor{c}); })});
  }
  if (id == "fill") {
    return column_card({title("Заливка"),
                        opacity_slider(p.fill_opacity, [](std::int32_t v) { return Message(Message::SetFillOpacity{v}); }),
                        color_picker(state, kFillPresets, p.fill_color,
                                     [](const std::string& c) { return Message(Message::SetFillColor{c}); })});
  }
  if (id == "title-color") {
    return column_card({title("Цвет заголовка"),
                        color_picker(state, kTitlePresets, p.title_color,
                                     [](const std::string& c) { return Message(Message::SetTitleColor{c}); })});
  }
  return column_card(
      {title("Заливка заголовка"),
       opacity_slider(p.title_fill_opacity, [](std::int32_t v) { return Message(Message::SetTitleFillOpacity{v}); }),
       color_picker(state, kFillPresets, p.title_fill_color,
                    [](const std::string& c) { return Message(Message::SetTitleFillColor{c}); })});
}

// A note's colours are the sticker tool's: the shape presets hold "none", which a note cannot take.
ui::Element sticker_fill_popup(const AppState& state) {
  // Kept in a local so that begin and end come from the same table; the copy gives color_picker a
  // vector of strings like the other palettes. The choice is sent as SetFillColor, the same
  // message as a shape's fill.
  const auto table = sticky_note_colors();
  const std::vector<std::string> presets(table.begin(), table.end());
  return column_card({title("Заливка"), color_picker(state, presets, selection_sticker_color(*state.selection),
                                                     [](const std::string& c) { return Message(Message::SetFillColor{c}); })});
}

// Works on the selection's "line" properties. The arrow and line style ids have their own cards,
// and whatever id remains gets the colour picker. As in shape_popup, a selection must exist and
// the result is never empty.
std::optional<ui::Element> connector_popup(const AppState& state, std::string_view id) {
  const StrokeProps p = selection_stroke_props(*state.selection, "line");
  if (id == "line-arrow") {
    ui::Flex arrows = ui::row({text_toggle_button("None", p.arrow == "none", Message::SetArrow{"none"})}).spacing(4);
    for (auto [value, icon] : {std::pair{"start", ti::arrow_start}, std::pair{"end", ti::arrow_end},
                               std::pair{"both", ti::arrow_both}})
      arrows.push(svg_toggle_button(icon, 22, 20, p.arrow == value, Message::SetArrow{value}));
    std::vector<ui::Element> rows;
    rows.push_back(std::move(arrows));
    // Head shapes are offered only when the line has a head to draw; with arrow "none" the card
    // holds a single row.
    if (p.arrow != "none")
      rows.push_back(toggle_row(kArrowStyles, 22, 20, p.arrow_style,
                                [](std::string v) { return Message(Message::SetArrowStyle{std::move(v)}); }));
    return column_card(std::move(rows));
  }
  if (id == "line-style") {
    // Clamping affects just what the slider shows: a thickness of 35 appears as 20, and the stored
    // value is not touched here.
    return column_card({labelled_slider(std::clamp(p.thickness, 1, 20), 1, 20),
                        toggle_row(kLineTypes, 30, 20, p.line_type,
                                   [](std::string v) { return Message(Message::SetLineType{std::move(v)}); }),
                        toggle_row(kPatterns, 30, 10, p.pattern,
                                   [](std::string v) { return Message(Message::SetLinePattern{std::move(v)}); }),
                        toggle_row(kJoints, 30, 20, p.joint,
                                   [](std::string v) { return Message(Message::SetJoint{std::move(v)}); })});
  }
  // A single child needs no column, so the picker goes straight into the card with the same 10
  // that column_card passes.
  return card(color_picker(state, kConnectorPresets, p.color,
                           [](const std::string& c) { return Message(Message::SetLineColor{c}); }),
              10);
}

// One card layout for several tools. "line", "pen" and "highlighter" are recognised by name, and
// any other id is titled as the brush. The highlighter has its own thickness range and palette,
// and it alone gets an opacity slider. A selection must exist here too.
ui::Element stroke_tool_popup(const AppState& state, std::string_view tool_id) {
  const StrokeProps p = selection_stroke_props(*state.selection, tool_id);
  const bool marker = tool_id == "highlighter";
  std::vector<ui::Element> children;
  children.push_back(title(tool_id == "line"     ? "Линия"
                           : tool_id == "pen"    ? "Перо"
                           : marker              ? "Маркер"
                                                 : "Кисть"));
  // freedraw gets no thickness slider. The clamp matches each slider's range, so a highlighter
  // with thickness 2 is shown at 4, while a pen with 30 is shown at 20.
  if (tool_id != "freedraw") {
    children.push_back(marker ? labelled_slider(std::clamp(p.thickness, 4, 40), 4, 40)
                              : labelled_slider(std::clamp(p.thickness, 1, 20), 1, 20));
  }
  if (marker) children.push_back(opacity_slider(p.opacity, [](std::int32_t v) { return Message(Message::SetOpacity{v}); }));
  children.push_back(color_picker(state, marker ? kMarkerPresets : kPenPresets, p.color,
                                  [](const std::string& c) { return Message(Message::SetLineColor{c}); }));
  return column_card(std::move(children));
}

}  // namespace popups
}  // namespace tarvel::desktop::view
