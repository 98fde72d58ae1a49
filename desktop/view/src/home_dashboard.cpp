/*
 * Lays out the whole dashboard screen: a sidebar of fixed width, a one-pixel rule, and a main
 * column with the search box above the scrolled section page. home_dashboard_view builds this base
 * and then wraps it in the user menu, the dashboard menus and a dialog. Each step takes the page
 * so far and returns a larger one, so the order of the steps decides what covers what. The views
 * read AppState and answer clicks and typing with messages.
 */
#include "tarvel/desktop/view/home_dashboard.hpp"

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/dashboard_sections.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "view_helpers.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Fill;
using ui::Fixed;

namespace {

// A missing user and a user with an empty display name both give "Гость", so the avatar badge and
// the menu have a name to show.
std::string displayed_user_name(const AppState& state) {
  if (state.current_user && !state.current_user->display_name.empty()) return state.current_user->display_name;
  return "Гость";
}

// The vertical space between the navigation and the user button takes up the spare height and
// pushes the button to the bottom edge.
ui::Element sidebar(const AppState& state, const std::string& name) {
  ui::Element user_button =
      ui::button(ui::row({widgets::avatar_badge(picture_of(state.own_avatar), name, 28), ui::text(name).size(13)})
                     .spacing(8)
                     .align_items(Alignment::Center))
          .width(Fill)
          .padding({8, 10})
          .style(widget_style_r8_ghost)
          .on_press(Message(Message::ToggleUserMenu{}));
  // Each navigation item compares its own key with this one to choose its style. For "settings"
  // none of the three keys matches, so no item is highlighted.
  const std::string_view section = state.dashboard_section;
  return ui::container(
             ui::column({ui::container(widgets::wordmark_picture())
                             .width(Fill)
                             .height(Fixed(60))
                             .padding({0, 0, 0, 20})
                             .align_y(Alignment::Center),
                         dashboard_rule(),
                         ui::column({dashboard_nav_item(icons::house, "Главная", "dashboard", section),
                                     dashboard_nav_item(icons::grid, "Доски", "boards", section),
                                     dashboard_nav_item(icons::folder, "Проекты", "projects", section)})
                             .spacing(4)
                             .padding(12),
                         ui::vertical_space(), ui::container(std::move(user_button)).padding(10)})
                 .height(Fill))
      .width(Fixed(232))
      .height(Fill);
}

// The field shows the search text held in the state and reports typing as DashboardSearchChanged.
// The home and boards pages filter by that same text.
ui::Element search_box(const AppState& state) {
  return ui::container(ui::row({widgets::icon_svg(icons::magnifier, 16).style(widget_style_color_muted),
                                ui::text_input("Поиск по доскам или проектам", state.dashboard_search)
                                    .size(14)
                                    .width(Fill)
                                    .style(widget_style_input_bare)
                                    .on_input(message_of<Message::DashboardSearchChanged>)})
                           .spacing(8)
                           .align_items(Alignment::Center))
      .width(Fixed(420))
      .padding({7, 12})
      .style(widget_style_r10_light);
}

ui::Element main_column(const AppState& state) {
  // The settings page has no search box, but the container around it keeps its height of 60. The
  // rule below therefore stays in line with the sidebar's, which also follows a block of 60.
  ui::Element header_content =
      state.dashboard_section == "settings" ? ui::Element(ui::space()) : search_box(state);
  // Only the section page is inside the scrollable, so the search box and the rule stay in place
  // while the page scrolls.
  return ui::column({ui::container(std::move(header_content))
                         .width(Fill)
                         .height(Fixed(60))
                         .padding({0, 0, 0, 28})
                         .align_y(Alignment::Center),
                     dashboard_rule(),
                     ui::scrollable(ui::container(dashboard_section_view(state)).width(Fill).padding(28)).height(Fill)})
      .width(Fill)
      .height(Fill);
}

// Puts three layers on top of each other: the page, an empty full-size area that toggles the menu
// when pressed and so closes it, and the menu card in the lower left corner.
ui::Element user_menu_layers(const AppState& state, const std::string& name, ui::Element base) {
  // Without a current user the email line is an empty text, and the two menu items are still
  // there.
  ui::Element card =
      ui::container(
          ui::column({ui::column({ui::text(name).size(13).bold(),
                                  ui::text(state.current_user ? state.current_user->email : std::string())
                                      .size(11)
                                      .color(kMutedColor)})
                          .spacing(1)
                          .padding({6, 8}),
                      widgets::menu_rule(),
                      user_menu_item(icons::person, "Настройки аккаунта", Message::OpenAccountSettings{}),
                      user_menu_item(icons::exit, "Выйти", Message::Logout{})})
              .spacing(2))
          .width(Fixed(208))
          .padding(6)
          .style(widget_style_r12_shadow);
  // The card has its own mouse area so that a press between its items is answered with a Tick, not
  // with the toggle of the layer beneath. The bottom padding of 58 lifts the card over the user
  // button: 10 of padding plus a button of 8 + 28 + 8 reaches 54, which leaves a gap of 4.
  return ui::stack({std::move(base),
                    ui::mouse_area(ui::container(ui::space(Fill, Fill)).width(Fill).height(Fill))
                        .on_press(Message(Message::ToggleUserMenu{})),
                    ui::container(ui::mouse_area(std::move(card)).on_press(Message(Message::Tick{})))
                        .width(Fill)
                        .height(Fill)
                        .padding({0, 0, 58, 12})
                        .align_x(Alignment::Start)
                        .align_y(Alignment::End)})
      .width(Fill)
      .height(Fill);
}

}  // namespace

// An item is selected when its key equals the current one exactly. The key is copied into a
// std::string because the message outlives the view passed in.
ui::Element dashboard_nav_item(std::string_view icon, std::string label, std::string_view key,
                               std::string_view current_key) {
  return ui::button(ui::row({widgets::icon_svg(icon, 18).style(widget_style_color_text), ui::text(std::move(label)).size(14)})
                        .spacing(10)
                        .align_items(Alignment::Center))
      .width(Fill)
      .padding({8, 10})
      .style(widget_style_r8_select_grey(key == current_key))
      .on_press(Message(Message::SetDashboardSection{std::string(key)}));
}

// The line is an empty box one pixel high that gets its look from the style alone.
ui::Element dashboard_rule() {
  return ui::container(ui::space(Fill, Fixed(1))).width(Fill).height(Fixed(1)).style(widget_style_r0_rule_e2);
}

ui::Element user_menu_item(std::string_view icon, std::string label, Message message) {
  return ui::button(ui::row({widgets::icon_svg(icon, 16).style(widget_style_color_text), ui::text(std::move(label)).size(13)})
                        .spacing(10)
                        .align_items(Alignment::Center))
      .width(Fill)
      .padding({7, 8})
      .style(widget_style_r6_status)
      .on_press(std::move(message));
}

// Keeps the order of the project list. The result is empty both when there is no list and when the
// list has no projects. It is returned by value, so boards_page can put its own row in front
// without touching the state.
std::vector<ProjectRef> dashboard_list_rows(const AppState& state) {
  std::vector<ProjectRef> rows;
  if (!state.projects) return rows;
  rows.reserve(state.projects->size());
  for (const ProjectListItem& p : *state.projects) rows.push_back({p.id, p.name});
  return rows;
}

ui::Element home_dashboard_view(const AppState& state) {
  // Worked out once, so the sidebar and the user menu show the same name.
  const std::string name = displayed_user_name(state);
  ui::Element page = ui::container(ui::row({sidebar(state, name),
                                            ui::container(ui::space(Fixed(1), Fill))
                                                .width(Fixed(1))
                                                .height(Fill)
                                                .style(widget_style_r0_rule_e2),
                                            main_column(state)})
                                       .width(Fill)
                                       .height(Fill))
                         .width(Fill)
                         .height(Fill)
                         .style(widget_style_r0_white);
  // The page is moved into the layers and assigned back, so later steps must use the returned
  // element.
  if (state.user_menu_open) page = user_menu_layers(state, name, std::move(page));
  page = dashboard_menu_layers(state, std::move(page));
  // The dialog is added last and so lies above the menus. With no dialog the page stays as it is
  // and gets no extra stack.
  if (auto dialog = dashboard_dialog_layer(state))
    page = ui::stack({std::move(page), std::move(*dialog)}).width(Fill).height(Fill);
  return page;
}

}  // namespace tarvel::desktop::view
