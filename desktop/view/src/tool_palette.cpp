/*
 * Builds the vertical tool palette and the flyout that opens beside it, as two full-size layers
 * computed from AppState. Nothing here changes that state: presses and typing in the search field
 * become Messages, and what is drawn follows from the state passed in. The table in
 * palette_entries feeds the button column, the height sum and the flyout offset alike, so its
 * order and separators decide all three. The flyout finds its button by arithmetic instead of
 * measuring, which ties the size constants to the paddings and icon sizes used for drawing.
 */
#include "tarvel/desktop/view/tool_palette.hpp"

#include <algorithm>

#include "palette_icons.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/tool_options.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

namespace pi = palette_icons;

// A row holds views and owns no text, so its strings must outlive it. The tool id serves twice: it
// is compared with the current tool for the highlight and sent in the message on a press.
struct ToolRow {
  std::string_view tool;
  std::string_view label;
  std::string_view icon;
};

constexpr ToolRow kDrawingTools[] = {
    {"pen", "Ручка", pi::pen},
    {"highlighter", "Маркер", pi::highlighter},
    {"freedraw", "Кисть", pi::brush},
    {"eraser", "Ластик", pi::eraser},
};
constexpr ToolRow kCardTools[] = {
    {"task-card", "Задача", pi::task_card},
    {"flip-card", "Flip-карточка", pi::flip_card},
};

// These must agree with what palette_button and palette_layer draw: 38 is the 22 icon plus 8
// padding on both sides, and 3 is the 1 high separator plus the extra 2 of column spacing it
// brings. Changing one side alone moves flyouts off their buttons.
constexpr float kButton = 38, kSpacing = 2, kPadding = 6, kSeparatorStep = 3;


// An entry whose flyout is open shows no tooltip: it would cover the flyout's first items.
ui::Element palette_button(const PaletteEntry& entry, bool active, bool flyout_open) {
  ui::Element b = ui::button(widgets::icon_svg(entry.icon, 22).tint(toggle_tint(active)))
                      .padding(8)
                      .style(widget_style_r8_select_tinted(toggle_tint(active), active))
                      .on_press(Message(Message::SelectTool{entry.name}));
  if (flyout_open) return b;
  return widgets::with_tooltip(std::move(b), std::string(entry.tooltip), widgets::TooltipSide::Right);
}

// The caller passes the finished message, because the drawing and card flyouts send different
// message types for an otherwise identical row. The fixed width keeps highlights equally wide
// whatever the label length.
ui::Element tool_row(const ToolRow& row, bool selected, float width, Message message, float line_height) {
  return ui::button(ui::row({widgets::icon_svg(row.icon, 18).tint(toggle_tint(selected)),
                             ui::text(std::string(row.label)).size(14).line_height(line_height)})
                        .spacing(10)
                        .align_items(Alignment::Center))
      .width(Fixed(width))
      .padding({6, 8, 6, 8})
      .style(widget_style_r6_toggle(selected))
      .on_press(std::move(message));
}

// Puts the option panel of the current drawing tool under the tool list. The eraser is listed but
// is not in the condition below, so selecting it shows the list alone.
ui::Element drawing_flyout(const AppState& state) {
  ui::Flex rows = ui::column().spacing(2);
  for (const ToolRow& row : kDrawingTools)
    rows.push(tool_row(row, state.current_tool == row.tool, 150, Message(Message::SelectDrawingTool{row.tool}),
                       1.3f));
  ui::Flex out = ui::column({std::move(rows)}).spacing(10);
  const std::string_view t = state.current_tool;
  if (t == "pen" || t == "highlighter" || t == "freedraw") {
    if (auto panel = tool_options_panel(t, state)) {
      // Added once a panel is known to exist, so the list never ends in a stray rule.
      out.push(palette_separator());
      out.push(std::move(*panel));
    }
  }
  return out;
}

ui::Element card_flyout(const AppState& state) {
  ui::Flex rows = ui::column().spacing(2);
  for (const ToolRow& row : kCardTools)
    rows.push(tool_row(row, state.current_tool == row.tool, 160, Message(Message::SelectTool{row.tool}), 1.3f));
  return rows;
}

// Filters the catalog of the current tab by the search text and lays the result out as a scrolling
// grid of insert buttons.
ui::Element picker(const AppState& state) {
  const PickerSet& catalog = state.picker_tab == PickerTab::Emoji ? state.emoji_picker : state.icon_picker;
  const std::vector<std::string> matches = picker_matches(catalog, state.picker_search);
  ui::Element message = ui::space(ui::Shrink, Fixed(0));
  // Absent names must be tested first: picker_matches returns an empty list for them too, and a
  // catalog still loading would otherwise read as having no results.
  if (!catalog.names) message = ui::text("Загрузка…").size(12).line_height(1.3f);
  else if (matches.empty()) message = ui::text("Ничего не найдено").size(12).line_height(1.3f);
  // Six cells of 28 plus 2 * 4 padding and five gaps of 4 make 236, which fits the 248 wide scroll
  // area.
  ui::Flex grid = ui::column().spacing(4);
  for (const auto& row : picker_rows(matches)) {
    ui::Flex cells = ui::row().spacing(4);
    for (const std::string& name : row) {
      // A name can be listed before its picture is there. Missing or empty bytes give a blank 28
      // by 28 box, so the cell keeps its size and can still be pressed.
      const auto source = catalog.svgs.find(name);
      ui::Element picture = source != catalog.svgs.end() && !source->second.empty()
                                ? ui::Element(widgets::icon_svg(std::string_view(reinterpret_cast<const char*>(source->second.data()), source->second.size()), 28))
                                : ui::Element(ui::space(Fixed(28), Fixed(28)));
      cells.push(ui::button(std::move(picture))
                     .padding(4)
                     .style(widget_style_r6_toggle(false))
                     .on_press(Message(Message::InsertPickerItem{name})));
    }
    grid.push(std::move(cells));
  }
  return ui::column({ui::row({picker_tab_button(state.picker_tab, "Иконки", PickerTab::Icons),
                              picker_tab_button(state.picker_tab, "Эмодзи", PickerTab::Emoji)})
                         .spacing(4),
                     ui::text_input("Поиск…", state.picker_search)
                         .width(Fixed(228))
                         .padding(6)
                         .on_input([](std::string text) { return Message(Message::PickerSearchChanged{std::move(text)}); }),
                     std::move(message),
                     ui::scrollable(std::move(grid)).width(Fixed(248)).height(Fixed(300))})
      .spacing(8);
}

}  // namespace

// Built on the first call and shared afterwards, so returning a reference is sound. The third
// value asks for a separator after the entry. The names are also the group ids that flyout_layer
// and palette_entry_active compare against.
const std::vector<PaletteEntry>& palette_entries() {
  static const std::vector<PaletteEntry> entries{
      {"select", "Выделение", true, pi::select},   {"text", "Текст", false, pi::text},
      {"line", "Линии", false, pi::line},          {"shape", "Фигуры", false, pi::shape},
      {"frame", "Фрейм", false, pi::frame},        {"layout", "Макет", false, pi::layout},
      {"table", "Таблица", false, pi::table},      {"svg", "Иконки", false, pi::svg},
      {"media", "Медиа", true, pi::media},         {"draw", "Рисование", false, pi::draw},
      {"animation", "Анимация", false, pi::animation}, {"sticker", "Стикеры", false, pi::sticker},
      {"cards", "Карточки", false, pi::cards},     {"mindmap", "Интеллект-карта", false, pi::mindmap},
  };
  return entries;
}

// Lights a group's button while one of its member tools is current: "flip-card" activates "cards".
// The member ids repeat those of kDrawingTools and kCardTools, so a tool added there must be added
// here as well.
bool palette_entry_active(std::string_view entry, std::string_view tool) {
  if (entry == tool) return true;
  if (entry == "draw") return tool == "pen" || tool == "highlighter" || tool == "freedraw" || tool == "eraser";
  if (entry == "cards") return tool == "task-card" || tool == "flip-card";
  return false;
}

ui::Element palette_separator() {
  return ui::container(ui::space(Fixed(22), Fixed(1))).width(Fixed(22)).height(Fixed(1)).style(widget_style_r0_rule_e0);
}

ui::Element palette_layer(const AppState& state) {
  ui::Flex column = ui::column().spacing(kSpacing).align_items(Alignment::Center);
  for (const PaletteEntry& entry : palette_entries()) {
    // With no group open the optional is empty and compares unequal to every name, so all buttons
    // keep their tooltips.
    column.push(palette_button(entry, palette_entry_active(entry.name, state.current_tool),
                               state.open_tool_group == entry.name));
    if (entry.separator_after) column.push(palette_separator());
  }
  // The inner container is the visible panel; the outer one fills the layer and centres it
  // vertically, which flyout_padding relies on.
  return ui::container(ui::container(std::move(column)).padding(kPadding).style(widget_style_r12_shadow))
      .width(Fill)
      .height(Fill)
      .padding(12)
      .align_x(Alignment::Start)
      .align_y(Alignment::Center);
}

ui::Element picker_tab_button(PickerTab current, std::string label, PickerTab tab) {
  return ui::button(ui::text(std::move(label)).size(13).align_x(Alignment::Center))
      .padding({5, 14, 5, 14})
      .style(widget_style_r6_toggle(current == tab))
      .on_press(Message(Message::SetPickerTab{tab == PickerTab::Emoji}));
}

// With 14 entries, two of them followed by separators, this gives 6 + 14 * 38 + 13 * 2 + 2 * 3 + 6
// = 576.
float palette_height() {
  float h = kPadding;
  bool first = true;
  for (const PaletteEntry& entry : palette_entries()) {
    if (!first) h += kSpacing;
    first = false;
    h += kButton + (entry.separator_after ? kSeparatorStep : 0);
  }
  return h + kPadding;
}

// Computes the padding that brings a vertically centred flyout level with its button. Extra
// padding on one side moves the centre by half its amount, hence the factor 2. For "draw" the
// button centre is at 391 and the palette centre at 288, so d is 103 and the top padding 206; for
// "select" d is 25 - 288 = -263 and the bottom padding 526.
FlyoutPadding flyout_padding(std::string_view open_group) {
  float h = kPadding, centre = 0;
  bool first = true;
  for (const PaletteEntry& entry : palette_entries()) {
    if (!first) h += kSpacing;
    first = false;
    if (entry.name == open_group) centre = h + kButton / 2;
    h += kButton + (entry.separator_after ? kSeparatorStep : 0);
  }
  const float d = centre - (h + kPadding) / 2;
  return d >= 0 ? FlyoutPadding{2 * d, 0} : FlyoutPadding{0, -2 * d};
}

// Returns nothing when no group is open or when the group has no panel to show, so no empty frame
// is drawn.
std::optional<ui::Element> flyout_layer(const AppState& state) {
  if (!state.open_tool_group) return std::nullopt;
  const std::string& group = *state.open_tool_group;
  std::optional<ui::Element> content;
  if (group == "svg") content = picker(state);
  else if (group == "draw") content = drawing_flyout(state);
  else if (group == "cards") content = card_flyout(state);
  else content = tool_options_panel(group, state);
  if (!content) return std::nullopt;
  const FlyoutPadding pad = flyout_padding(group);
  // The left padding of 72 clears the palette: 12 outer padding plus a panel of 38 + 2 * 6 = 50
  // ends at 62, leaving a gap of 10.
  return ui::container(ui::container(std::move(*content)).padding(10).style(widget_style_r12_shadow))
      .width(Fill)
      .height(Fill)
      .padding({pad.top, 0, pad.bottom, 72})
      .align_x(Alignment::Start)
      .align_y(Alignment::Center);
}

// Keeps catalog order and matches the query anywhere in a name, ignoring case by lowering both
// sides. An empty query keeps every name.
std::vector<std::string> picker_matches(const PickerSet& catalog, std::string_view query) {
  std::vector<std::string> out;
  if (!catalog.names) return out;
  const std::string q = widgets::lower_case_text(query);
  for (const std::string& name : *catalog.names)
    if (q.empty() || widgets::lower_case_text(name).find(q) != std::string::npos) out.push_back(name);
  return out;
}

// Splits into rows of six, the last one possibly shorter: 14 items give 6, 6 and 2. The min stops
// the last slice at the end of the list, and an empty list gives no rows.
std::vector<std::vector<std::string>> picker_rows(const std::vector<std::string>& items) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < items.size(); i += 6)
    rows.emplace_back(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(std::min(i + 6, items.size())));
  return rows;
}

}  // namespace tarvel::desktop::view
