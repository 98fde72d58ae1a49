// The mind-map node shape and branch colour popups, the layout sort popups, the align popup
// and the link popup.
#include <algorithm>

#include "popup_parts.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "toolbar_icons.hpp"
#include "view_helpers.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Fixed;
namespace ti = toolbar_icons;

namespace {

// `value` travels in SetNodeShape and is compared with the selection's shape; `label` is only
// shown. The two must not be swapped, as the highlight would then match nothing.
struct NodeShape {
  std::string_view value, label;
};
constexpr NodeShape kNodeShapes[] = {
    {"rounded", "Скруглённый"}, {"rect", "Прямоугольник"}, {"square", "Квадрат"}, {"none", "Без рамки"}};
// The popup lays these out in this order, five to a row, and sends the chosen string exactly as
// written here.
constexpr std::string_view kBranchColors[] = {"#7C5CFF", "#22C55E", "#F59E0B", "#EF4444", "#0EA5E9",
                                              "#EC4899", "#14B8A6", "#8B5CF6", "#000000", "#607D8B"};

ui::Element small_label_button(std::string label, Message message) {
  return ui::button(ui::text(std::move(label)).size(12)).padding({5, 12, 5, 12}).on_press(std::move(message));
}

}  // namespace

namespace popups {

// `state.selection` is dereferenced without a check, so the caller must make sure that one is set.
// Only "mm-shape" leads to the shape list; any other id falls through to the colour grid.
std::optional<ui::Element> mind_map_popup(const AppState& state, std::string_view id) {
  const MindMapProps p = selection_mind_map_props(*state.selection);
  if (id == "mm-shape") {
    ui::Flex col = ui::column({title("Форма узла")}).spacing(4);
    for (const NodeShape& s : kNodeShapes) {
      col.push(ui::button(ui::text(std::string(s.label)).size(13))
                   .width(Fixed(160))
                   .padding({6, 8, 6, 8})
                   .style(widget_style_r6_select_violet(p.shape == s.value))
                   .on_press(Message(Message::SetNodeShape{std::string(s.value)})));
    }
    return card(std::move(col), 10);
  }
  ui::Flex grid = ui::column().spacing(4);
  // Each pass builds one row, starting at 0 and then 5 for the ten colours. The min in the inner
  // loop ends a short last row: with 12 colours the third row would take indexes 10 and 11 and
  // stop there.
  for (std::size_t i = 0; i < std::size(kBranchColors); i += 5) {
    ui::Flex row = ui::row().spacing(4);
    for (std::size_t j = i; j < std::min(i + 5, std::size(kBranchColors)); ++j) {
      const std::string_view c = kBranchColors[j];
      const ColorValue v = hex_to_rgba(c);
      // The button holds only a 20 × 20 space, so the colour comes from its style. The match with
      // the branch colour ignores ASCII case: a stored "#7c5cff" still marks the "#7C5CFF" swatch.
      row.push(ui::button(ui::space(Fixed(20), Fixed(20)))
                   .width(Fixed(20))
                   .height(Fixed(20))
                   .padding(0)
                   .style(widget_style_r5_swatch(ui::Color{v.r, v.g, v.b, v.a}, equal_ignoring_ascii_case(c, p.branch_color)))
                   .on_press(Message(Message::SetBranchColor{std::string(c)})));
    }
    grid.push(std::move(row));
  }
  return card(ui::column({title("Цвет ветви"), std::move(grid)}).spacing(8), 10);
}

// Needs a selection, like `mind_map_popup`. "layout-sort" lists the keys the selection offers, so
// its length varies; any other id gives the fixed pair of directions.
std::optional<ui::Element> layout_popup(const AppState& state, std::string_view id) {
  const LayoutSortProps p = selection_layout_props(*state.selection);
  if (id == "layout-sort") {
    ui::Flex col = ui::column().spacing(1).width(Fixed(168));
    // The current key is marked by a "● " prefix in its label, while the message carries the bare
    // key.
    for (const auto& [key, label] : p.available)
      col.push(widgets::menu_item_button(key == p.key ? "● " + label : label, Message(Message::SetLayoutSortKey{key})));
    return card(std::move(col), 6);
  }
  return card(ui::column({choice_menu_item("Asc", "asc", p.direction == "asc"),
                          choice_menu_item("Desc", "desc", p.direction == "desc")})
                  .spacing(1)
                  .width(Fixed(92)),
              6);
}

// `selected` is the number of selected elements and decides only whether the distribute row
// appears.
ui::Element align_popup(std::size_t selected) {
  auto row = [](std::initializer_list<std::pair<std::string_view, const char*>> buttons) {
    ui::Flex r = ui::row().spacing(4);
    for (auto [icon, value] : buttons) r.push(align_action_button(icon, value));
    return r;
  };
  ui::Flex col = ui::column({row({{ti::align_left, "left"}, {ti::align_center_h, "center-h"}, {ti::align_right, "right"}}),
                             row({{ti::align_top, "top"}, {ti::align_center_v, "center-v"}, {ti::align_bottom, "bottom"}})})
                     .spacing(4);
  // Distributing needs an element between two outer ones, so the third row starts at three: with 2
  // selected the popup has two rows, with 3 it has three.
  if (selected >= 3) col.push(row({{ti::distribute_h, "distribute-h"}, {ti::distribute_v, "distribute-v"}}));
  return card(std::move(col), 10);
}

}  // namespace popups

// The field shows the draft in `state.link_input`, while the delete button depends on the link the
// selection already has, so typing does not make that button appear. SaveLink carries no text: the
// draft must already have reached the state through LinkInputChanged. Enter in the field sends the
// same message as the save button.
ui::Element link_popup(const AppState& state, Selection selection) {
  ui::Flex buttons = ui::row({small_label_button("Сохранить", Message::SaveLink{})}).spacing(6);
  const auto url = selection_link_url(selection);
  // A missing link and an empty one are treated alike: there is nothing to remove, so only the
  // save button shows.
  if (url && !url->empty()) buttons.push(small_label_button("Удалить", Message::RemoveLink{}));
  return popups::card(ui::column({ui::text_input("https://...", state.link_input)
                                      .id("sel-link-input")
                                      .padding(6)
                                      .width(Fixed(220))
                                      .on_input([](std::string text) { return Message(Message::LinkInputChanged{std::move(text)}); })
                                      .on_submit(Message(Message::SaveLink{})),
                                  std::move(buttons)})
                          .spacing(8),
                      10);
}

}  // namespace tarvel::desktop::view
