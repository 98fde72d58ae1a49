// The task-card popups: card colour, status, dates, assignee and tags.
#include <algorithm>

#include "popup_parts.hpp"
#include "tarvel/desktop/selection_model/color_conversions.hpp"
#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/color_picker.hpp"
#include "tarvel/desktop/view/panel_styles.hpp"
#include "tarvel/desktop/view/task_options.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

const std::vector<std::string> kCardPresets{"#4C6FFF", "#22C55E", "#F59E0B", "#EF4444",
                                            "#A855F7", "#EC4899", "#14B8A6", "#64748B"};

ui::Element muted_line(std::string text) { return ui::text(std::move(text)).size(12).color(Color::rgb8(0x8A, 0x90, 0x9A)); }

// A full-width row whose look follows the selected flag. The assignee list and the rows that clear
// a status or an assignee share it, so they highlight alike.
ui::Element toggle_button(ui::Element content, ui::Padding padding, bool selected, Message message) {
  return ui::button(std::move(content))
      .width(Fill)
      .padding(padding)
      .style(widget_style_r6_tag_toggle(selected))
      .on_press(std::move(message));
}

// Shows the picture when the member has a URL, the avatar map holds an entry for it and picture_of
// yields an image. If one of these fails, it falls back to initials on the member's own colour.
// Both forms are 20 by 20, so names in the list stay aligned.
ui::Element member_avatar(const AppState& state, const BoardMember& member) {
  if (member.picture_url) {
    if (const auto it = state.avatars.find(*member.picture_url); it != state.avatars.end()) {
      if (auto picture = picture_of(it->second))
        return ui::Image(std::move(picture)).width(Fixed(20)).height(Fixed(20));
    }
  }
  const ColorValue c = hex_to_rgba(member.color);
  return ui::container(ui::text(member_initials(member.display_name)).size(10).color(Color::white()))
      .width(Fixed(20))
      .height(Fixed(20))
      .center()
      .style(member_initials_style(Color{c.r, c.g, c.b, c.a}));
}

// These wrap the typed text unchecked, so half-typed dates reach the state as they are.
Message start_date(std::string text) { return Message::TaskCardStartDateInput{std::move(text)}; }
Message end_date(std::string text) { return Message::TaskCardEndDateInput{std::move(text)}; }

ui::Element date_button(std::string label, Message message) {
  return ui::button(ui::text(std::move(label)).size(12)).padding({5, 12, 5, 12}).on_press(std::move(message));
}

}  // namespace

// Takes the first character of the first two words: "anna maria lopez" gives "AM". Only a single
// byte from a to z is raised to upper case, so a Cyrillic initial keeps the case it was typed in.
std::string member_initials(std::string_view name) {
  auto first_char = [](std::string_view word) {
    std::string c(widgets::first_character(word));
    if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') c[0] = char(c[0] - 'a' + 'A');
    return c;
  };
  // Matches the blank and the range from tab to carriage return. A non-breaking space is not a
  // separator.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string out;
  int words = 0;
  for (std::size_t i = 0; i < name.size() && words < 2;) {
    while (i < name.size() && space(name[i])) ++i;
    // Trailing blanks end here, before an empty word could be counted.
    if (i >= name.size()) break;
    std::size_t end = i;
    while (end < name.size() && !space(name[end])) ++end;
    out += first_char(name.substr(i, end - i));
    ++words;
    i = end;
  }
  // Reached when no word gave a character, as with a name made of blanks. An empty name skips this
  // and returns an empty string.
  if (out.empty() && !name.empty()) out = first_char(name);
  return out;
}

namespace popups {

// Picks the popup by id and returns nullopt for an id it doesn't know, so a caller can tell that
// from a popup. The selection is read before the id is looked at, so state.selection must be set
// for every call.
std::optional<ui::Element> task_card_popup(const AppState& state, std::string_view id) {
  const TaskCardProps p = selection_task_card_props(*state.selection);
  if (id == "tc-color") {
    return card(ui::column({title("Цвет"), color_picker(state, kCardPresets, p.color, [](const std::string& c) {
                              return Message(Message::SetTaskCardColor{c});
                            })})
                    .spacing(8),
                10);
  }
  if (id == "tc-status") {
    ui::Flex col = ui::column().spacing(2).width(Fixed(230));
    // The last argument is false because these rows aren't tags: the current status is shown by
    // its row style, without a check mark.
    for (const TaskOption& s : state.task_statuses)
      col.push(task_option_row(state, "status", s, s.id == p.status, false));
    if (state.task_statuses.empty()) col.push(muted_line("Загрузка…"));
    // This row is highlighted when the card has no status. If the card's status id isn't in the
    // list, no row is highlighted.
    col.push(toggle_button(ui::text("Без статуса").size(13), {6, 10, 6, 10}, p.status.empty(),
                           Message::ClearTaskCardStatus{}));
    // New options belong to a project, so the add control appears only when a project id is set.
    if (state.task_options_project_id) col.push(task_option_add_control(state, "status"));
    return card(std::move(col), 6);
  }
  if (id == "tc-date") {
    // Typing changes just the two text inputs in the state. The card's dates are touched by the
    // separate apply and clear messages, and the apply message is sent without the texts.
    return card(ui::column({date_input_row("С", state.start_date_input, start_date),
                            date_input_row("По", state.end_date_input, end_date),
                            ui::row({date_button("Применить", Message::ApplyTaskCardDates{}),
                                     date_button("Очистить", Message::ClearTaskCardDates{})})
                                .spacing(8)})
                    .spacing(8),
                10);
  }
  if (id == "tc-assignee") {
    ui::Flex col = ui::column().spacing(2).width(Fixed(210));
    for (const BoardMember& m : state.assignee_candidates) {
      col.push(toggle_button(ui::row({member_avatar(state, m), ui::text(m.display_name).size(13)})
                                 .spacing(8)
                                 .align_items(Alignment::Center),
                             {5, 10, 5, 10}, m.user_id == p.assignee, Message::SetTaskCardAssignee{m.user_id}));
    }
    if (state.assignee_candidates.empty()) col.push(muted_line("Загрузка…"));
    col.push(toggle_button(ui::text("Не назначен").size(13), {5, 10, 5, 10}, p.assignee.empty(),
                           Message::ClearTaskCardAssignee{}));
    return card(std::move(col), 6);
  }
  if (id == "tc-tags") {
    ui::Flex col = ui::column().spacing(2).width(Fixed(230));
    for (const TaskOption& t : state.task_tags) {
      // Tags are matched by id, so a tag that was renamed or recoloured in the list still counts
      // as set. Several rows can be on at once, unlike in the status list.
      const bool on = std::ranges::any_of(p.tags, [&](const TaskCardTag& c) { return c.id == t.id; });
      col.push(task_option_row(state, "tag", t, on, true));
    }
    if (state.task_tags.empty()) col.push(muted_line("Нет тегов"));
    if (state.task_options_project_id) col.push(task_option_add_control(state, "tag"));
    return card(std::move(col), 6);
  }
  return std::nullopt;
}

}  // namespace popups
}  // namespace tarvel::desktop::view
