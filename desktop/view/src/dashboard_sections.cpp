/*
 * Builds the page shown in the dashboard's main area from AppState. dashboard_section_view chooses
 * it: an open project comes first, then the section key decides, with the home overview as the
 * fallback. The home and boards pages take their boards from the same search step, so the
 * dashboard search text narrows both. Boards and projects are passed around as pointers to list
 * items rather than as copies, and what the user does on these pages leaves as Message values.
 */
#include "tarvel/desktop/view/dashboard_sections.hpp"

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/account_page.hpp"
#include "tarvel/desktop/view/board_lists.hpp"
#include "tarvel/desktop/view/home_dashboard.hpp"
#include "tarvel/desktop/view/projects_pages.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Fill;

namespace {

// Applies to the recent and the favourite boards separately, so the home page lists up to twelve
// board cards.
constexpr std::size_t kOverviewBoards = 6;


// The optional list is tested before it is dereferenced. A missing list and a search without hits
// both come back as an empty vector, so callers need only one empty case.
std::vector<const BoardListItem*> searched_boards(const AppState& state) {
  return state.board_list ? search_boards(*state.board_list, state.dashboard_search) : std::vector<const BoardListItem*>{};
}

ui::Element compact_list(const AppState& state, const std::vector<const BoardListItem*>& boards) {
  ui::Flex list = ui::column().spacing(2).width(Fill);
  for (const BoardListItem* b : boards) list.push(board_compact_card(*b, board_preview(state.board_previews, b->id)));
  return list;
}

// The same search text filters the boards and the projects here, so both cards of boards and the
// project row shrink together as the user types.
ui::Element home_overview(const AppState& state) {
  const std::vector<const BoardListItem*> boards = searched_boards(state);
  // The min keeps the end iterator inside the vector: 4 boards give 4 entries, 9 boards give the
  // first 6. Nothing is sorted here, so the order is the one the search returned.
  std::vector<const BoardListItem*> recent(boards.begin(), boards.begin() + std::ptrdiff_t(std::min(kOverviewBoards, boards.size())));
  std::vector<const BoardListItem*> favourites;
  // Looks through all the matches and not just the ones in recent, so a favourite in twentieth
  // place can still appear, and one board may stand in both lists.
  for (const BoardListItem* b : boards)
    if (b->favorite && favourites.size() < kOverviewBoards) favourites.push_back(b);
  // Wrapping the container in ui::Element gives both branches of the conditional the same type.
  ui::Element favourite_content =
      favourites.empty()
          ? ui::Element(ui::container(muted_text("Нет избранных досок. Отметьте доску звёздочкой, чтобы она появилась здесь.", 13))
                            .padding({8, 0}))
          : compact_list(state, favourites);

  const std::vector<const ProjectListItem*> projects =
      state.projects ? search_projects(*state.projects, state.dashboard_search) : std::vector<const ProjectListItem*>{};
  ui::Flex project_row = ui::row().spacing(16).width(Fill);
  // Shows two projects at most. The explicit std::size_t is needed because the literal 2 is an int
  // and std::min could not deduce one common type.
  for (std::size_t i = 0; i < std::min<std::size_t>(2, projects.size()); ++i) {
    const ProjectListItem& p = *projects[i];
    ui::Flex name = ui::row().spacing(6).align_items(Alignment::Center);
    if (p.favorite) name.push(favorite_star_icon(14));
    name.push(ui::text(p.name).size(15).bold());
    project_row.push(ui::button(ui::column({std::move(name), muted_text("Создано " + p.created_display, 12)}).spacing(2))
                         .width(Fill)
                         .padding(16)
                         .style(widget_style_r10_outline)
                         .on_press(Message(Message::OpenProject{ProjectRef{p.id, p.name}})));
  }
  return ui::column({page_header("Главная", "Ваши доски и проекты с первого взгляда."),
                     ui::row({section_card("Недавние", "Быстрый доступ к последним доскам", compact_list(state, recent)),
                              section_card("Избранное", "Самые важные доски — всегда под рукой", std::move(favourite_content))})
                         .spacing(16)
                         .width(Fill),
                     section_card("Недавние проекты", "Ваши последние проекты", std::move(project_row))})
      .spacing(16)
      .width(Fill);
}

ui::PickList small_pick_list(std::vector<ui::PickOption> options, std::string selected) {
  ui::PickList p = ui::pick_list(std::move(options), std::move(selected));
  p.text_size(13).padding({6, 10}).style(widget_style_r8_light).menu_style(widget_style_r8_grey);
  return p;
}

ui::Element boards_page(const AppState& state) {
  std::vector<const BoardListItem*> boards = filter_by_project(searched_boards(state), state.project_filter.id);
  // Sorting rearranges the local pointers only; the items in the state keep their order.
  sort_boards(boards, list_sort_order(state.board_sort));

  std::vector<ui::PickOption> orders;
  // An option's value is the order's number as text, "0" to "2". The on_select handler below reads
  // it back from the first character ('2' - '0' gives 2), which relies on each value being a
  // single digit.
  for (std::uint8_t v = 0; v < 3; ++v) orders.push_back({std::string(list_sort_label(ListSortOrder(v))), std::to_string(v)});
  std::vector<ProjectRef> rows = dashboard_list_rows(state);
  // The row with the empty id goes first and stands for all boards; picking it sets a project
  // filter whose id is empty.
  rows.insert(rows.begin(), ProjectRef{"", "Все доски"});
  std::vector<ui::PickOption> project_options;
  for (const ProjectRef& r : rows) project_options.push_back({r.name, r.id});

  ui::Element header = ui::row({page_header("Доски", "Доски в вашем пространстве."), ui::horizontal_space(),
                                icon_label_button(icons::upload, "Импорт", Message::OpenImportBoard{}, false),
                                icon_label_button(icons::plus, "Создать доску", Message::OpenCreateBoard{}, true)})
                           .spacing(10)
                           .align_items(Alignment::Center);
  // The selected value goes through list_sort_order just as the sort above does, so the picker
  // names the order that was applied.
  ui::Element toolbar =
      ui::row({muted_text("Сортировка", 13),
               small_pick_list(std::move(orders), std::to_string(int(list_sort_order(state.board_sort))))
                   .on_select([](std::string v) { return Message(Message::SetBoardSort{std::uint8_t(v.empty() ? 0 : v[0] - '0')}); }),
               muted_text("Проект", 13),
               small_pick_list(std::move(project_options), state.project_filter.id)
                   .on_select([rows = std::move(rows)](std::string id) {
                     // The handler owns its rows because it runs after this function has returned.
                     // They may be moved into it only here, once the options have been built from
                     // them.
                     for (const ProjectRef& r : rows)
                       if (r.id == id) return Message(Message::SetProjectFilter{r});
                     // An id that none of the rows has still becomes the filter, with an empty
                     // name.
                     return Message(Message::SetProjectFilter{ProjectRef{std::move(id), ""}});
                   }),
               ui::horizontal_space(), board_view_mode_toggle("grid", state.board_view_mode, icons::grid),
               board_view_mode_toggle("list", state.board_view_mode, icons::list)})
          .spacing(10)
          .align_items(Alignment::Center);
  // A lambda called on the spot, so that three different builder results can each convert to
  // ui::Element. The empty check comes first; after it, a view mode other than "list" shows the
  // grid.
  ui::Element body = [&]() -> ui::Element {
    if (boards.empty()) return ui::container(muted_text("Досок нет", 13)).padding({12, 0});
    if (state.board_view_mode == "list") return board_list_table(boards, state);
    return board_grid(boards, state, [&](const BoardListItem& b) { return project_name_by_id(state.projects, b.project_id); });
  }();
  return ui::column({std::move(header), std::move(toolbar), std::move(body)}).spacing(16).width(Fill);
}

}  // namespace

// The open project is tested before the section key, so it hides whichever section is selected.
// The sidebar's "dashboard" key has no test of its own and reaches the home overview through the
// last return.
ui::Element dashboard_section_view(const AppState& state) {
  if (state.open_project) return project_boards_page(state, *state.open_project);
  if (state.dashboard_section == "settings") return account_page(state);
  if (state.dashboard_section == "boards") return boards_page(state);
  if (state.dashboard_section == "projects") return projects_page(state);
  return home_overview(state);
}

}  // namespace tarvel::desktop::view
