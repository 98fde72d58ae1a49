/*
 * Builds the rows, inline editor and add form for task statuses and tags, and converts these
 * options to and from JSON. The two kinds share one set of functions, and a kind string decides
 * which messages and labels are used. Which editor or form is open, and the text typed into it,
 * lives in AppState, so the functions here only read it and answer with messages. The edit
 * messages name no option: EditTaskOption has to come first, since it carries the key that says
 * which option the later ones mean.
 */
#include "tarvel/desktop/view/task_options.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/panel_styles.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

// The swatch grid reads this five at a time without a bounds check, so the number of entries must
// stay a multiple of five. The present 15 make three rows.
constexpr std::string_view kTaskPalette[] = {"#94A3B8", "#64748B", "#4C6FFF", "#3B82F6", "#0EA5E9",
                                             "#14B8A6", "#22C55E", "#84CC16", "#EAB308", "#F59E0B",
                                             "#F97316", "#EF4444", "#EC4899", "#A855F7", "#8B5CF6"};

Color color_of(std::string_view text) {
  const ColorValue c = hex_to_rgba(text);
  return Color{c.r, c.g, c.b, c.a};
}

// The edit pair serves the editor of an existing option and the new pair the add form, so the two
// drafts don't mix. They are plain functions because task_option_swatch_grid takes a function
// pointer.
Message edit_name(std::string text) { return Message::TaskOptionNameChanged{std::move(text)}; }
Message new_name(std::string text) { return Message::NewTaskOptionNameChanged{std::move(text)}; }
Message edit_color(std::string color) { return Message::SetTaskOptionColor{std::move(color)}; }
Message new_color(std::string color) { return Message::NewTaskOptionColorChanged{std::move(color)}; }

ui::Element small_button(std::string label, ui::Padding padding, Message message) {
  return ui::button(ui::text(std::move(label)).size(12)).padding(padding).on_press(std::move(message));
}

}  // namespace

// Joins kind and id, since a status and a tag may have the same id: "status" and "7" give
// "status:7". The kind must contain no colon if the key is to be split again at the first one.
std::string task_option_key(std::string_view kind, std::string_view id) {
  std::string key(kind);
  key += ':';
  key += id;
  return key;
}

// Marks the palette entry equal to current, ignoring case, so "#4c6fff" marks "#4C6FFF". A colour
// outside the palette leaves the grid unmarked. on_pick is called once per swatch while the grid
// is built, not on the click, so it must do nothing but make the message.
ui::Element task_option_swatch_grid(const std::string& current, Message (*on_pick)(std::string)) {
  ui::Flex rows = ui::column().spacing(4);
  for (std::size_t i = 0; i < std::size(kTaskPalette); i += 5) {
    ui::Flex row = ui::row().spacing(4);
    for (std::size_t j = i; j < i + 5; ++j) {
      const std::string_view c = kTaskPalette[j];
      row.push(ui::button(ui::space(Fixed(20), Fixed(20)))
                   .width(Fixed(20))
                   .height(Fixed(20))
                   .padding(0)
                   .style(widget_style_r5_swatch(color_of(c), equal_ignoring_ascii_case(c, current)))
                   .on_press(on_pick(std::string(c))));
    }
    rows.push(std::move(row));
  }
  return rows;
}

// Draws one option as a wide button that chooses it and a small one that opens its editor below
// the row. For the click, a kind other than "status" is treated as a tag, while the key uses the
// kind exactly as given.
ui::Element task_option_row(const AppState& inputs, std::string_view kind,
                            const TaskOption& option, bool selected, bool in_tag_list) {
  const std::string key = task_option_key(kind, option.id);
  ui::Flex content = ui::row({ui::container(ui::space(Fixed(12), Fixed(12)))
                                  .width(Fixed(12))
                                  .height(Fixed(12))
                                  .style(status_dot_style(color_of(option.color))),
                              ui::text(option.label).size(13).width(Fill)})
                         .spacing(8)
                         .align_items(Alignment::Center);
  // Tags get a check mark on top of the row style.
  if (selected && in_tag_list) content.push(ui::text("✓").size(12).color(kAccentColor));
  Message choose = kind == "status" ? Message(Message::SelectTaskCardStatus{option.id})
                                    : Message(Message::ToggleTaskCardTag{option.id});
  ui::Element choose_button = ui::button(std::move(content))
                                  .width(Fill)
                                  .padding({5, 10, 5, 10})
                                  .style(widget_style_r6_tag_toggle(selected))
                                  .on_press(std::move(choose));
  ui::Element more = ui::button(ui::text("•••").size(11))
                         .padding({5, 8, 5, 8})
                         .style(widget_style_r6_muted_link)
                         .on_press(Message(Message::EditTaskOption{key}));
  ui::Flex out = ui::column({ui::row({std::move(choose_button), std::move(more)}).spacing(2).align_items(Alignment::Center)});
  // A key holds at least the colon, so an empty editing value matches no row. With unique ids, one
  // row at most has its editor open.
  if (inputs.task_option_editing == key) {
    // The text field shows the draft name from the state, not option.label, so typing doesn't
    // alter the row above. The swatches mark the option's own colour, as there is no colour draft
    // for an existing option.
    out.push(ui::container(ui::column({ui::text_input("Название", inputs.task_option_name_input)
                                           .size(13)
                                           .padding(5)
                                           .on_input(edit_name)
                                           .on_submit(Message(Message::SubmitTaskOptionName{})),
                                       task_option_swatch_grid(option.color, edit_color),
                                       ui::button(ui::text("Удалить").size(12))
                                           .padding({4, 8, 4, 8})
                                           .style(widget_style_r6_danger_link)
                                           .on_press(Message(Message::DeleteTaskOption{}))})
                                  .spacing(6))
                 .padding(8)
                 .style(widget_style_r6_soft));
  }
  return out;
}

// Shows a button until the state says that this kind is being added, then the form in its place.
// The state holds one kind, so the status and tag forms are never open together.
ui::Element task_option_add_control(const AppState& inputs, std::string_view kind) {
  // These views point at literals, so the messages built from them don't depend on how long the
  // caller's text lives.
  const std::string_view stored_kind = kind == "status" ? std::string_view("status") : std::string_view("tag");
  if (inputs.task_option_add_kind != stored_kind) {
    return ui::button(ui::text(kind == "status" ? "+ Добавить статус" : "+ Добавить тег").size(13).color(kAccentColor))
        .width(Fill)
        .padding({6, 10, 6, 10})
        .style(widget_style_r6_tag_toggle(false))
        .on_press(Message(Message::StartAddTaskOption{stored_kind}));
  }
  // Pressing Enter in the field and clicking the add button send the same message.
  return ui::container(
             ui::column({ui::text_input(kind == "status" ? "Название статуса" : "Название тега", inputs.new_task_option_name)
                             .size(13)
                             .padding(5)
                             .on_input(new_name)
                             .on_submit(Message(Message::SubmitNewTaskOption{stored_kind})),
                         task_option_swatch_grid(inputs.new_task_option_color, new_color),
                         ui::row({small_button("Добавить", {4, 10, 4, 10}, Message::SubmitNewTaskOption{stored_kind}),
                                  small_button("Отмена", {4, 10, 4, 10}, Message::CancelAddTaskOption{})})
                             .spacing(8)})
                 .spacing(6))
      .padding(8)
      .style(widget_style_r12_shadow);
}

// Requires id and label to be strings and rejects the value otherwise: a numeric id gives nullopt
// instead of an exception.
std::optional<TaskOption> parse_task_option(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  const auto label = value.find("label");
  // The end checks come first because the iterators may only be dereferenced when the key was
  // found.
  if (id == value.end() || !id->is_string() || label == value.end() || !label->is_string()) return std::nullopt;
  const auto color = value.find("color");
  // A missing or non-string colour doesn't reject the option. The default is a palette entry, so
  // the swatch grid can mark it.
  return TaskOption{id->get<std::string>(), label->get<std::string>(),
                    color != value.end() && color->is_string() ? color->get<std::string>() : "#64748B"};
}

// Walks an array with the caller's index as its cursor, skipping entries that don't parse. Start
// at 0 and call until nullopt: for one bad, one good and one bad entry, the first call returns the
// good one and leaves index at 2, and the second returns nullopt with index at 3.
std::optional<TaskOption> next_task_option(const nlohmann::json& array, std::size_t& index) {
  if (!array.is_array()) return std::nullopt;
  while (index < array.size()) {
    // The index moves on before the parse result is known, so a bad entry is passed over and the
    // loop ends.
    if (auto option = parse_task_option(array[index++])) return option;
  }
  return std::nullopt;
}

// Writes the keys that parse_task_option reads, so an option survives a round trip unchanged.
nlohmann::json task_option_to_json(const TaskOption& option) {
  return nlohmann::json{{"id", option.id}, {"label", option.label}, {"color", option.color}};
}

}  // namespace tarvel::desktop::view
