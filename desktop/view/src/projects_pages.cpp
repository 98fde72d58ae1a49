/*
 * Builds the page that lists the projects and the page that lists one project's boards, both from
 * the application state. The lists are vectors of pointers into that state: they are filtered and
 * sorted first, then turned into a table, cards or a grid. Pressing a project sends OpenProject
 * with its id and name, and those two values are what project_boards_page later needs to pick the
 * boards and write its heading. Nothing is kept between calls, so sort order, search text and view
 * mode must come from the state each time.
 */
#include "tarvel/desktop/view/projects_pages.hpp"

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/board_lists.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Fill;
using ui::Fixed;

namespace {


ui::Element empty_note(std::string text) { return ui::container(muted_text(std::move(text), 13)).padding({12, 0}); }

// The header and the rows are separate flex rows, so the columns line up only because both use the
// same widths (fill, 160, 130, 44), the same spacing of 12 and the same side padding of 6. Change
// a width in both places.
ui::Element project_table(const std::vector<const ProjectListItem*>& projects) {
  auto cell = [](ui::Element content, ui::Length width) { return ui::Element(ui::container(std::move(content)).width(width)); };
  ui::Flex table = ui::column().width(Fill);
  table.push(ui::container(ui::row({cell(list_header_label("Название"), Fill), cell(list_header_label("Владелец"), Fixed(160)),
                                    cell(list_header_label("Изменено"), Fixed(130)), cell(list_header_label("Действия"), Fixed(44))})
                               .spacing(12)
                               .align_items(Alignment::Center))
                 .width(Fill)
                 .padding({8, 6}));
  table.push(ui::container(ui::space(Fill, Fixed(1))).width(Fill).height(Fixed(1)).style(widget_style_r0_rule_e2));
  for (const ProjectListItem* p : projects) {
    ui::Flex name = ui::row().spacing(6).align_items(Alignment::Center);
    if (p->favorite) name.push(favorite_star_icon(15));
    name.push(ui::text(p->name).size(14).bold());
    // The whole row is one button that opens the project, and the last cell holds a second button
    // inside it for the project's own menu.
    table.push(ui::button(ui::row({cell(std::move(name), Fill), cell(muted_text(std::string(project_owner_label(*p)), 13), Fixed(160)),
                                   cell(muted_text(p->created_display, 13), Fixed(130)),
                                   ui::container(project_more_button(p->id, p->name)).width(Fixed(44)).align_x(Alignment::End)})
                              .spacing(12)
                              .align_items(Alignment::Center))
                   .width(Fill)
                   .padding({10, 6})
                   .style(widget_style_r0_ghost)
                   .on_press(Message(Message::OpenProject{ProjectRef{p->id, p->name}})));
  }
  return table;
}

// The grid counterpart of a table row: it shows the same fields and sends the same OpenProject
// message, so a change to one usually belongs in the other too.
ui::Element project_card(const ProjectListItem& p) {
  ui::Flex heading = ui::row().spacing(6).align_items(Alignment::Center);
  if (p.favorite) heading.push(favorite_star_icon(15));
  heading.push(ui::text(p.name).size(15).bold());
  // The stretching space takes up the spare width and so pushes the menu button to the right edge
  // of the card.
  heading.push(ui::horizontal_space());
  heading.push(project_more_button(p.id, p.name));
  return ui::button(ui::column({std::move(heading), muted_text("Владелец " + std::string(project_owner_label(p)), 12),
                                muted_text("Изменено " + p.created_display, 12)})
                        .spacing(2))
      .width(Fill)
      .padding(16)
      .style(widget_style_r10_outline)
      .on_press(Message(Message::OpenProject{ProjectRef{p.id, p.name}}));
}

}  // namespace

std::string_view project_owner_label(const ProjectListItem&) { return "—"; }

ui::Element projects_page(const AppState& state) {
  // A project list that is absent from the state becomes an empty vector, so it leads to the same
  // note as a search that matches nothing.
  std::vector<const ProjectListItem*> projects =
      state.projects ? search_projects(*state.projects, state.dashboard_search) : std::vector<const ProjectListItem*>{};
  sort_projects(projects, list_sort_order(state.project_sort));

  ui::Element header = ui::row({page_header("Проекты", "Проекты, которые вы создали или в которых состоите."),
                                ui::horizontal_space(),
                                icon_label_button(icons::plus, "Создать проект", Message::OpenCreateProject{}, true)})
                           .spacing(10)
                           .align_items(Alignment::Center);
  std::vector<ui::PickOption> orders;
  // Each option's value is the number of its sort order as text, "0" to "2". A new ListSortOrder
  // value shows up here only when the bound of 3 is raised.
  for (std::uint8_t v = 0; v < 3; ++v) orders.push_back({std::string(list_sort_label(ListSortOrder(v))), std::to_string(v)});
  // The picker works on text, so the current order is written as a digit to match one of the
  // option values, and the choice is read back from its first character: "2" gives '2' - '0' = 2,
  // and an empty string gives 0. This holds for single digits only, so the orders must stay below
  // ten.
  ui::Element toolbar =
      ui::row({muted_text("Сортировка", 13),
               ui::pick_list(std::move(orders), std::to_string(int(list_sort_order(state.project_sort))))
                   .on_select([](std::string v) { return Message(Message::SetProjectSort{std::uint8_t(v.empty() ? 0 : v[0] - '0')}); })
                   .text_size(13)
                   .padding({6, 10})
                   .style(widget_style_r8_light)
                   .menu_style(widget_style_r8_grey),
               ui::horizontal_space(),
               view_mode_toggle("grid", state.projects_view_mode, icons::grid, Message::SetProjectsViewMode{"grid"}),
               view_mode_toggle("list", state.projects_view_mode, icons::list, Message::SetProjectsViewMode{"list"})})
          .spacing(10)
          .align_items(Alignment::Center);
  // The empty case comes first so that neither layout is drawn without rows. Only the exact mode
  // "list" gives the table; any other value falls back to the grid.
  ui::Element body = [&]() -> ui::Element {
    if (projects.empty()) return empty_note("Проектов нет");
    if (state.projects_view_mode == "list") return project_table(projects);
    std::vector<ui::Element> cards;
    for (const ProjectListItem* p : projects) cards.push_back(project_card(*p));
    return grid_of_three(std::move(cards));
  }();
  return ui::column({std::move(header), std::move(toolbar), std::move(body)}).spacing(16).width(Fill);
}

// Picks the boards by project id, not by name, so two projects with the same name do not mix. An
// absent board list shows the same note as a project without boards.
ui::Element project_boards_page(const AppState& state, const ProjectRef& project) {
  std::vector<const BoardListItem*> boards;
  if (state.board_list)
    for (const BoardListItem& b : *state.board_list)
      if (b.project_id == project.id) boards.push_back(&b);
  sort_boards(boards, ListSortOrder::NewestFirst);
  ui::Element header =
      ui::row({ui::button(widgets::icon_svg(icons::arrow_left, 20).style(widget_style_color_text))
                   .padding(6)
                   .style(widget_style_r8_status)
                   .on_press(Message(Message::CloseProject{})),
               ui::column({ui::text(project.name).size(22).bold(), muted_text("Доски проекта", 13)}).spacing(2)})
          .spacing(12)
          .align_items(Alignment::Center);
  // Every board here belongs to the one project, so the label callback ignores its board and
  // returns that project's name. It captures the project by reference and must not be called after
  // the referenced project is gone.
  ui::Element body = boards.empty() ? empty_note("В этом проекте нет досок")
                                    : board_grid(boards, state, [&](const BoardListItem&) { return project.name; });
  return ui::column({std::move(header), std::move(body)}).spacing(16).width(Fill);
}

}  // namespace tarvel::desktop::view
