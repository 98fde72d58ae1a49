/*
 * Turns board and project lists into what the list pages show: it searches, filters and sorts
 * them, then builds the table, cards and grid rows. The search, filter and sort steps work on
 * vectors of pointers into the caller's items, so the items are not copied and must outlive the
 * results. board_list_table and board_grid take such a pointer list plus the application state and
 * hand a row callback to board_rows, which builds the rows at once or on demand. User actions
 * leave these widgets as Message values attached to buttons.
 */
#include "tarvel/desktop/view/board_lists.hpp"

#include <algorithm>
#include <memory>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/text_case.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/lazy_rows.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Fill;
using ui::Fixed;

// Only 0, 1 and 2 are cast to the enum. A larger number, such as 7, becomes NewestFirst, so an
// out-of-range value does not reach the sorting code.
ListSortOrder list_sort_order(std::uint8_t value) {
  return value <= 2 ? static_cast<ListSortOrder>(value) : ListSortOrder::NewestFirst;
}

std::string_view list_sort_label(ListSortOrder order) {
  switch (order) {
    case ListSortOrder::ByName: return "По имени";
    case ListSortOrder::OldestFirst: return "Сначала старые";
    // Covers NewestFirst and still gives a label for a value outside the named ones.
    default: return "Сначала новые";
  }
}

// Case-insensitive substring search that keeps the input order; an empty query matches each board.
// The result points into the span, so it is valid only while the caller's boards stay where they
// are: growing the vector behind the span could leave the pointers dangling.
std::vector<const BoardListItem*> search_boards(std::span<const BoardListItem> boards, std::string_view search) {
  const std::string q = widgets::lower_case_text(search);
  std::vector<const BoardListItem*> out;
  out.reserve(boards.size());
  for (const BoardListItem& b : boards)
    if (q.empty() || widgets::lower_case_text(b.title).find(q) != std::string::npos) out.push_back(&b);
  return out;
}

// Matches on the project name by the rules of search_boards, with the same dependence on the
// caller's storage.
std::vector<const ProjectListItem*> search_projects(std::span<const ProjectListItem> projects, std::string_view search) {
  const std::string q = widgets::lower_case_text(search);
  std::vector<const ProjectListItem*> out;
  out.reserve(projects.size());
  for (const ProjectListItem& p : projects)
    if (q.empty() || widgets::lower_case_text(p.name).find(q) != std::string::npos) out.push_back(&p);
  return out;
}

// An empty project_id means "no filter", not "boards without a project". The vector is taken by
// value, so a caller that passes a copy keeps its own list whole. The remaining boards keep their
// order, so this can run before or after sorting.
std::vector<const BoardListItem*> filter_by_project(std::vector<const BoardListItem*> boards, std::string_view project_id) {
  if (project_id.empty()) return boards;
  std::erase_if(boards, [&](const BoardListItem* b) { return b->project_id != project_id; });
  return boards;
}

namespace {

// Shared by boards and projects; name supplies the string used for ByName. The sorts are stable,
// so items with equal keys keep their incoming order and do not swap places between redraws. A
// value outside the three cases leaves the list as it came.
template <typename Item, typename Name>
void sort_items(std::vector<const Item*>& items, ListSortOrder order, Name name) {
  switch (order) {
    case ListSortOrder::NewestFirst:
      std::ranges::stable_sort(items, [](const Item* a, const Item* b) { return a->created_at > b->created_at; });
      break;
    case ListSortOrder::OldestFirst:
      std::ranges::stable_sort(items, [](const Item* a, const Item* b) { return a->created_at < b->created_at; });
      break;
    case ListSortOrder::ByName: {
      // Lower-cased once per item, not once per comparison.
      std::vector<std::pair<std::string, const Item*>> keyed;
      keyed.reserve(items.size());
      for (const Item* i : items) keyed.emplace_back(widgets::lower_case_text(name(*i)), i);
      // Compares the lower-cased names byte by byte, without locale collation.
      std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
      // keyed holds exactly one entry per item, so the same index is valid in both vectors.
      for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
      break;
    }
  }
}

// The preview must not be null; both callers test it first. The bytes are copied into a string, so
// the picture source does not point into the preview cache.
ui::Element preview_picture(const std::vector<std::uint8_t>* preview) {
  return ui::Image(ui::PictureSource::from(std::string(preview->begin(), preview->end()))).width(Fill).height(Fill);
}

// A thumbnail chip w × h with the preview or an empty dimmed chip.
ui::Element thumbnail_chip(const std::vector<std::uint8_t>* preview, float w, float h) {
  // Both branches end up with the same outer size, so rows with and without a preview line up.
  ui::Container chip = preview ? ui::container(preview_picture(preview)).style(widget_style_r4_chip)
                               : ui::container(ui::space(Fill, Fill)).style(widget_style_r4_chip_dim);
  return chip.width(Fixed(w)).height(Fixed(h)).padding(2).clip(true);
}

ui::Element title_row(bool favourite, float star, ui::Element title) {
  ui::Flex r = ui::row().spacing(6).align_items(Alignment::Center);
  // No room is reserved for a missing star, so an ordinary title starts at the left edge.
  if (favourite) r.push(favorite_star_icon(star));
  r.push(std::move(title));
  return r;
}


}  // namespace

void sort_boards(std::vector<const BoardListItem*>& boards, ListSortOrder order) {
  // The explicit return type matters: without it the lambda would return each title by value and
  // make an extra copy.
  sort_items(boards, order, [](const BoardListItem& b) -> const std::string& { return b.title; });
}

void sort_projects(std::vector<const ProjectListItem*>& projects, ListSortOrder order) {
  sort_items(projects, order, [](const ProjectListItem& p) -> const std::string& { return p.name; });
}

// The order of the tests decides the label: own board first, then the stored owner name, then a
// dash. The empty-id test keeps a user without an id from matching a board whose owner_id is empty
// too.
std::string owner_label(const BoardListItem& board, const std::optional<CurrentUser>& user) {
  if (user && !user->id.empty() && board.owner_id == user->id) return "You";
  if (!board.owner_name.empty()) return board.owner_name;
  return "—";
}

// Returns an empty string both when there is no project list and when the id is not in it, so
// callers can show the result without a check. This is a linear scan, repeated for each table row
// that gets built.
std::string project_name_by_id(const std::optional<std::vector<ProjectListItem>>& projects, std::string_view id) {
  if (!projects) return {};
  for (const ProjectListItem& p : *projects)
    if (p.id == id) return p.name;
  return {};
}

// A non-null result has at least one byte, because an entry with no bytes is treated like a
// missing one. The pointer leads into the map and must not be used after that entry is erased or
// its bytes change.
const std::vector<std::uint8_t>* board_preview(const BoardPreviews& previews, const std::string& board_id) {
  const auto it = previews.find(board_id);
  return it == previews.end() || it->second.bytes.empty() ? nullptr : &it->second.bytes;
}

ui::Element page_header(std::string title, std::string subtitle) {
  return ui::column({ui::text(std::move(title)).size(22).line_height(1.3f).bold(),
                     ui::text(std::move(subtitle)).size(14).line_height(1.3f).color(kMutedColor)})
      .spacing(4);
}

ui::Element section_card(std::string title, std::string subtitle, ui::Element content) {
  // The fixed spacer is a child of the column like the others, so the gap between subtitle and
  // content is 4 + 10 + 4 = 18, while title and subtitle are 4 apart.
  return ui::container(ui::column({ui::text(std::move(title)).size(16).bold(), muted_text(std::move(subtitle), 13),
                                   ui::space(ui::Shrink, Fixed(10)), std::move(content)})
                           .spacing(4))
      .width(Fill)
      .padding(18)
      .style(widget_style_r12_white_outline);
}

ui::Element labelled_field(std::string label, ui::Element control) {
  return ui::column({ui::text(std::move(label)).size(13).bold(), std::move(control)}).width(Fill).spacing(5);
}

ui::Element icon_label_button(std::string_view icon, std::string label, Message message, bool primary) {
  // Icon, text and button style take the same colour, so a primary button changes all three
  // together.
  const ui::Color colour = primary ? ui::Color::white() : kTextColor;
  return ui::button(ui::row({widgets::icon_svg(icon, 15).tint(colour), ui::text(std::move(label)).size(13).color(colour)})
                        .spacing(8)
                        .align_items(Alignment::Center))
      .padding({8, 14})
      .style(widget_style_r8_dark_select(colour, primary))
      .on_press(std::move(message));
}

ui::Element list_header_label(std::string text) { return muted_text(std::move(text), 12); }

ui::Element more_button(Message message) {
  return ui::button(widgets::icon_svg(icons::more_dots, 18).style(widget_style_color_muted))
      .padding(4)
      .style(widget_style_r6_ghost_black)
      .on_press(std::move(message));
}

ui::Element board_more_button(const std::string& id, const std::string& title) {
  return more_button(Message::OpenBoardMenu{BoardRef{id, title}});
}

ui::Element project_more_button(const std::string& id, const std::string& name) {
  return more_button(Message::OpenProjectMenu{ProjectRef{id, name}});
}

ui::Element favorite_star_icon(float size) { return widgets::icon_svg(icons::star, size).style(widget_style_color_amber); }

ui::Element view_mode_toggle(std::string_view mode, std::string_view current_mode, std::string_view icon, Message message) {
  // Selection is worked out from the two mode names on each build; the toggle keeps no state and
  // needs an exact match.
  const bool selected = mode == current_mode;
  return ui::button(widgets::icon_svg(icon, 16).style(widget_style_color_selected_white(selected)))
      .padding(7)
      .style(widget_style_r8_dark_toggle(selected))
      .on_press(std::move(message));
}

ui::Element board_view_mode_toggle(std::string_view mode, std::string_view current_mode, std::string_view icon) {
  // The mode is copied into a string because the message outlives this call, while the view may
  // not.
  return view_mode_toggle(mode, current_mode, icon, Message::SetBoardViewMode{std::string(mode)});
}

ui::Element board_grid_card(const BoardListItem& board, const std::vector<std::uint8_t>* preview,
                            std::string project_line, std::string owner_line) {
  // Without a preview a blank space takes the picture's place, so the card keeps its 170 high
  // thumbnail area and neighbours in a grid row stay aligned.
  ui::Element thumbnail = ui::container(preview ? preview_picture(preview) : ui::Element(ui::space(Fill, Fill)))
                              .width(Fill)
                              .height(Fixed(170))
                              .padding(6)
                              .clip(true)
                              .style(widget_style_r8_soft);
  ui::Flex heading = ui::row().spacing(6).align_items(Alignment::Center);
  if (board.favorite) heading.push(favorite_star_icon(15));
  heading.push(ui::text(board.title).size(15).bold().wrap(false));
  // Takes up the free width and so pushes the menu button to the right edge.
  heading.push(ui::horizontal_space());
  heading.push(board_more_button(board.id, board.title));
  ui::Element body = ui::column({std::move(heading), muted_text(std::move(project_line), 12),
                                 muted_text("Владелец " + owner_line, 12), muted_text("Изменено " + board.changed_display, 12)})
                         .spacing(2);
  // The whole card is one button that opens the board; the menu button nested in the heading
  // carries its own message.
  return ui::button(ui::column({std::move(thumbnail), std::move(body)}).spacing(10))
      .width(Fill)
      .padding(10)
      .style(widget_style_r12_outline)
      .on_press(Message(Message::OpenBoard{board.id, board.title}));
}

ui::Element board_compact_card(const BoardListItem& board, const std::vector<std::uint8_t>* preview) {
  ui::Element info = ui::column({title_row(board.favorite, 14, ui::text(board.title).size(14).bold()),
                                 muted_text("Создано " + board.created_display, 12)})
                         .spacing(1);
  return ui::button(ui::row({thumbnail_chip(preview, 44, 32), std::move(info), ui::horizontal_space(),
                             board_more_button(board.id, board.title)})
                        .spacing(12)
                        .align_items(Alignment::Center))
      .width(Fill)
      .padding(6)
      .style(widget_style_r8_ghost)
      .on_press(Message(Message::OpenBoard{board.id, board.title}));
}

// The header and the data rows are separate row widgets, so the columns line up only because both
// use widths 56, fill, 160, 130 and 44 with spacing 12 and padding {8, 6}. Change a width in both
// places.
ui::Element board_list_table(std::span<const BoardListItem* const> boards, const AppState& state) {
  auto cell = [](ui::Element content, ui::Length width) {
    return ui::Element(ui::container(std::move(content)).width(width));
  };
  ui::Flex table = ui::column().width(Fill);
  table.push(ui::container(ui::row({ui::space(Fixed(56), ui::Shrink), cell(list_header_label("Название"), Fill),
                                    cell(list_header_label("Владелец"), Fixed(160)),
                                    cell(list_header_label("Изменено"), Fixed(130)),
                                    cell(list_header_label("Действия"), Fixed(44))})
                               .spacing(12)
                               .align_items(Alignment::Center))
                 .width(Fill)
                 .padding({8, 6}));
  table.push(ui::container(ui::space(Fill, Fixed(1))).width(Fill).height(Fixed(1)).style(widget_style_r0_rule_e2));
  // The row callback may run after this function has returned, when the caller's span may no
  // longer be valid. The pointer list is therefore copied into shared storage that the callback
  // keeps alive; the boards themselves are still the caller's.
  auto shown = std::make_shared<const std::vector<const BoardListItem*>>(boards.begin(), boards.end());
  // Only the address of the state is captured, so the AppState must outlive the returned element.
  // Project name, preview and owner are looked up when a row is built, not for the whole list in
  // advance.
  table.push(board_rows(shown->size(), 0, [shown, state = &state, cell](std::size_t i) {
    const BoardListItem* b = (*shown)[i];
    ui::Element title = ui::column({title_row(b->favorite, 15, ui::text(b->title).size(14).bold().wrap(false)),
                                    muted_text(project_name_by_id(state->projects, b->project_id), 12)})
                            .spacing(1);
    return ui::Element(
        ui::button(ui::row({thumbnail_chip(board_preview(state->board_previews, b->id), 56, 40), cell(std::move(title), Fill),
                            cell(muted_text(owner_label(*b, state->current_user), 13), Fixed(160)),
                            cell(muted_text(b->changed_display, 13), Fixed(130)),
                            ui::container(board_more_button(b->id, b->title)).width(Fixed(44)).align_x(Alignment::End)})
                       .spacing(12)
                       .align_items(Alignment::Center))
            .width(Fill)
            .padding({8, 6})
            .style(widget_style_r0_ghost)
            .on_press(Message(Message::OpenBoard{b->id, b->title})));
  }));
  return table;
}

// Up to and including kRowsBuiltWhole, the rows are built here and the callback is finished with
// on return. Above that it moves into the lazy list and is called later, so a callback must own
// what it captures or be sure that it lives long enough.
ui::Element board_rows(std::size_t count, float spacing, std::function<ui::Element(std::size_t)> row) {
  if (count > kRowsBuiltWhole) return ui::lazy_rows(count, 0, std::move(row)).spacing(spacing);
  ui::Flex rows = ui::column().spacing(spacing).width(Fill);
  for (std::size_t i = 0; i < count; ++i) rows.push(row(i));
  return rows;
}

// Lays ready-made cells out three to a row, moving them out of the vector. Five cells give two
// rows, the second with two cells and one filler; no cells give an empty column.
ui::Element grid_of_three(std::vector<ui::Element> cells) {
  ui::Flex rows = ui::column().spacing(16).width(Fill);
  for (std::size_t i = 0; i < cells.size(); i += 3) {
    ui::Flex r = ui::row().spacing(16).width(Fill);
    // The filler shares the row's width like a cell, so the cells of a short last row are not
    // stretched.
    for (std::size_t j = i; j < i + 3; ++j) r.push(j < cells.size() ? std::move(cells[j]) : ui::Element(ui::space(Fill, ui::Shrink)));
    rows.push(std::move(r));
  }
  return rows;
}

ui::Element board_grid(std::span<const BoardListItem* const> boards, const AppState& state,
                       const std::function<std::string(const BoardListItem&)>& project_line_of) {
  auto shown = std::make_shared<const std::vector<const BoardListItem*>>(boards.begin(), boards.end());
  // Rounds up to whole rows: 7 boards give (7 + 2) / 3 = 3 rows, 6 give 2 and none give 0.
  const std::size_t rows = (shown->size() + 2) / 3;
  // project_line_of is copied into the callback, but whatever it refers to must still live as long
  // as the element, as must the state.
  return board_rows(rows, 16, [shown, state = &state, project_line_of](std::size_t row) {
    ui::Flex r = ui::row().spacing(16).width(Fill);
    for (std::size_t j = row * 3; j < row * 3 + 3; ++j) {
      // For 7 boards, row 2 covers indexes 6 to 8: 6 is a card, while 7 and 8 become fillers of
      // equal width.
      if (j >= shown->size()) {
        r.push(ui::space(Fill, ui::Shrink));
        continue;
      }
      const BoardListItem& b = *(*shown)[j];
      r.push(board_grid_card(b, board_preview(state->board_previews, b.id), project_line_of(b),
                             owner_label(b, state->current_user)));
    }
    return ui::Element(std::move(r));
  });
}

}  // namespace tarvel::desktop::view
