/*
 * Builds the overlays of the dashboard: modal dialogs for creating, importing, renaming and
 * deleting, and the context menus of boards and projects. Everything is derived from AppState on
 * each call, and buttons, inputs and lists answer only with messages. The dialog function returns
 * a separate layer, or nothing when no dialog is due, while the menu function takes the page and
 * returns it wrapped in further layers. Both pair their card with a surrounding area whose press
 * publishes the matching close message.
 */
#include "tarvel/desktop/view/dashboard_menus.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/view/option_labels.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/view/home_dashboard.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

// Adjacent string literals are joined at compile time, so body must itself be a literal. The black
// stroke is only a base, since menu_row tints the icon.
#define TARVEL_MENU_ICON(body)                                                                               \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

constexpr std::string_view kPencil = TARVEL_MENU_ICON("<path d='M4 21h16'/><path d='M14 4l4 4-9 9H5v-4z'/>");
constexpr std::string_view kDownload = TARVEL_MENU_ICON("<path d='M12 4v11M7 10l5 5 5-5M4 17v3h16v-3'/>");
constexpr std::string_view kShare = TARVEL_MENU_ICON(
    "<circle cx='18' cy='5' r='3'/><circle cx='6' cy='12' r='3'/><circle cx='18' cy='19' r='3'/><path d='M8.6 10.5l6.8-4M8.6 13.5l6.8 4'/>");
#undef TARVEL_MENU_ICON
// Written out in full because the star is a filled shape, while the macro sets fill to none and
// draws outlines.
constexpr std::string_view kStar =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M12 2.5l2.9 6 6.6.8-4.9 4.6 1.3 6.6L12 17.3 "
    "6.1 20.5l1.3-6.6L2.5 9.3l6.6-.8z' fill='#000'/></svg>";

// Serves both as the card's width and in the position arithmetic of context_menu_position; the two
// must agree for the menu to stay inside the window.
constexpr float kMenuWidth = 220;

// Icon and label take separate colours so that favorite_menu_item can colour the star alone.
ui::Element menu_row(std::string_view icon, Color icon_color, std::string label, Color label_color, Message message) {
  return ui::button(ui::row({widgets::icon_svg(icon, 16).tint(icon_color), ui::text(std::move(label)).size(13).color(label_color)})
                        .spacing(10)
                        .align_items(Alignment::Center))
      .width(Fill)
      .padding({7, 10, 7, 10})
      .style(widget_style_r6_status)
      .on_press(std::move(message));
}

// Stacks three layers from bottom to top: the page, a window-filling area that publishes close,
// and the card at the given point. The order matters, because the close area has to cover the page
// yet lie beneath the card.
ui::Element menu_layers(ui::Element page, std::vector<ui::Element> items, ui::Point at, Message close) {
  ui::Element card = ui::container(ui::column(std::move(items)).spacing(1))
                         .width(Fixed(kMenuWidth))
                         .padding(6)
                         .style(widget_style_r12_shadow);
  // The card has a mouse area of its own that publishes Tick, so a press on its padding or on a
  // rule between rows has a target other than the close layer.
  return ui::stack({std::move(page),
                    ui::mouse_area(ui::container(ui::space(Fill, Fill)).width(Fill).height(Fill)).on_press(std::move(close)),
                    widgets::anchored_overlay(ui::mouse_area(std::move(card)).on_press(Message(Message::Tick{})), at.x, at.y)})
      .width(Fill)
      .height(Fill);
}


ui::Element dialog_input(std::string placeholder, std::string value, std::function<Message(std::string)> on_input, Message submit) {
  return ui::text_input(std::move(placeholder), std::move(value))
      .size(15)
      .width(Fill)
      .padding({10, 12, 10, 12})
      .on_input([on_input = std::move(on_input)](std::string t) { return on_input(std::move(t)); })
      .on_submit(std::move(submit));
}

// Returns the concrete PickList instead of an Element so that callers can still attach on_select
// and a placeholder.
ui::PickList dialog_pick_list(std::vector<ui::PickOption> options, std::string selected) {
  ui::PickList p = ui::pick_list(std::move(options), std::move(selected));
  p.width(Fill).text_size(14).padding({9, 12, 9, 12}).style(widget_style_r8_light).menu_style(widget_style_r8_grey);
  return p;
}

// The list widget deals only in strings, so each project is offered with its name as the label and
// its id as the value. On selection the id is turned back into the full ProjectRef that on_pick
// expects.
ui::Element project_pick_list(const AppState& state, const std::optional<ProjectRef>& selected,
                              std::function<Message(ProjectRef)> on_pick) {
  std::vector<ProjectRef> rows = dashboard_list_rows(state);
  std::vector<ui::PickOption> options;
  for (const ProjectRef& r : rows) options.push_back({r.name, r.id});
  ui::PickList p = dialog_pick_list(std::move(options), selected ? selected->id : std::string());
  // The callback takes over rows, because it runs after this function has returned. The options
  // must therefore be built before this move.
  p.placeholder("Select project").on_select([rows = std::move(rows), on_pick = std::move(on_pick)](std::string id) {
    for (const ProjectRef& r : rows)
      if (r.id == id) return on_pick(r);
    // Reached when no row has the chosen id; the caller then gets a reference with that id and an
    // empty name.
    return on_pick(ProjectRef{std::move(id), ""});
  });
  return p;
}

// The leading flexible space pushes both buttons to the right. The cancel button is always
// enabled; the enabled argument affects only the primary one.
ui::Element button_row(Message close, std::string primary, Message submit, bool enabled) {
  return ui::row({ui::horizontal_space(), widgets::labelled_button("Отмена", std::move(close), false, true),
                  widgets::labelled_button(std::move(primary), std::move(submit), true, enabled)})
      .spacing(10);
}

// Gives the part after the last slash: "/home/me/a.tarvel" becomes "a.tarvel". A path without a
// slash comes back whole, and one ending in a slash gives an empty string.
std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Shows at most one dialog. The branches are tested in a fixed order, so if several flags are set,
// creating a board wins over import, then creating a project, deleting and renaming. Each branch
// sets close together with card, and the end of the function relies on that when it dereferences
// both.
std::optional<ui::Element> dashboard_dialog_layer(const AppState& state) {
  const AppState& d = state;
  std::optional<ui::Element> card;
  std::optional<Message> close;
  if (d.create_board_open) {
    close = Message(Message::CloseCreateBoard{});
    // The button needs a title that is not blank, a chosen project and no request under way. The
    // busy flag also changes its label, so a second click cannot submit the same board again.
    const bool ok = !utils::is_blank(d.new_board_title) && d.new_board_project && !d.create_board_busy;
    card = widgets::modal_frame(
        "Создать доску", std::nullopt,
        ui::column({dialog_input("Board name", d.new_board_title, [](std::string t) { return Message(Message::NewBoardTitleChanged{std::move(t)}); },
                                 Message(Message::SubmitCreateBoard{})),
                    project_pick_list(state, d.new_board_project, [](ProjectRef r) { return Message(Message::SelectNewBoardProject{std::move(r)}); }),
                    dialog_pick_list({{std::string(visibility_label(false)), "0"}, {std::string(visibility_label(true)), "1"}},
                                     d.new_board_public ? "1" : "0")
                        .on_select([](std::string v) { return Message(Message::SetNewBoardVisibility{v.size() == 1 && v[0] == '1'}); }),
                    button_row(*close, d.create_board_busy ? "Создание…" : "Создать", Message(Message::SubmitCreateBoard{}), ok)})
            .spacing(14),
        *close);
  } else if (d.import_open) {
    close = Message(Message::CloseImportBoard{});
    // Stays empty until a file is chosen, which makes the button below show its prompt instead of
    // a file name. Only the last path component is displayed.
    const std::string file = d.import_file ? last_component(*d.import_file) : std::string();
    card = widgets::modal_frame(
        "Импорт доски", "Восстановить доску из бэкапа .tarvel.",
        ui::column({project_pick_list(state, d.import_project, [](ProjectRef r) { return Message(Message::SelectImportProject{std::move(r)}); }),
                    ui::button(ui::text(file.empty() ? std::string("Выбрать файл (.tarvel)") : file).size(14))
                        .width(Fill)
                        .padding({9, 12, 9, 12})
                        .style(widget_style_r10_status)
                        .on_press(Message(Message::ChooseImportFile{})),
                    button_row(*close, d.import_busy ? "Импорт…" : "Импорт", Message(Message::SubmitImportBoard{}),
                               d.import_project && d.import_file && !d.import_busy)})
            .spacing(14),
        *close);
  } else if (d.create_project_open) {
    // The same pattern as for boards, but a name is all that is needed, so there is no project
    // check.
    close = Message(Message::CloseCreateProject{});
    card = widgets::modal_frame(
        "Создать проект", std::nullopt,
        ui::column({dialog_input("Project name", d.new_project_name, [](std::string t) { return Message(Message::NewProjectNameChanged{std::move(t)}); },
                                 Message(Message::SubmitCreateProject{})),
                    button_row(*close, d.create_project_busy ? "Создание…" : "Создать", Message(Message::SubmitCreateProject{}),
                               !d.create_project_busy && !utils::is_blank(d.new_project_name))})
            .spacing(14),
        *close);
  } else if (d.delete_confirm_target) {
    // This dialog is opened by a target instead of a flag. The target supplies the title for the
    // question and the id for ConfirmDeleteBoard, and with nothing to fill in the primary button
    // is always enabled.
    close = Message(Message::CancelDeleteBoard{});
    card = widgets::modal_frame(
        "Удалить доску", std::nullopt,
        ui::column({ui::text("Удалить доску «" + d.delete_confirm_target->title + "»? Это действие необратимо.").size(14).color(kTextColor),
                    button_row(*close, "Удалить", Message(Message::ConfirmDeleteBoard{d.delete_confirm_target->id}), true)})
            .spacing(16),
        *close);
  } else if (d.rename_open) {
    // Renaming has no close message of its own and shares CloseBoardMenu with the board menu.
    // Boards and projects share this dialog as well: rename_kind changes only the wording here,
    // and SubmitRenameBoard is sent for both without naming the kind.
    close = Message(Message::CloseBoardMenu{});
    card = widgets::modal_frame(
        (d.rename_kind == "project") ? "Переименовать проект" : "Переименовать доску", std::nullopt,
        ui::column({dialog_input((d.rename_kind == "project") ? "Название проекта" : "Название доски", d.rename_text,
                                 [](std::string t) { return Message(Message::RenameTextChanged{std::move(t)}); },
                                 Message(Message::SubmitRenameBoard{})),
                    button_row(*close, d.rename_busy ? "Сохранение…" : "Сохранить", Message(Message::SubmitRenameBoard{}),
                               !d.rename_busy && !utils::is_blank(d.rename_text))})
            .spacing(14),
        *close);
  }
  // No branch matched, so close is empty too and must not be touched.
  if (!card) return std::nullopt;
  // Centres the card on a full-size scrim, and the area around it publishes the same close message
  // as the cancel button.
  return ui::mouse_area(ui::container(std::move(*card)).width(Fill).height(Fill).center().style(widget_style_r0_scrim45))
      .on_press(std::move(*close));
}

// Places the menu with its right edge at the anchor, then keeps it at least 8 from the window
// edges. For a board menu in a 1000 by 700 window with the anchor at (900, 600), x is 680, while y
// would be 561 but is held at 421. An anchor at x = 100 would give -120 and is raised to 8.
ui::Point context_menu_position(DashboardMenu menu, ui::Point anchor, const std::optional<WindowSize>& window) {
  // Fixed heights, not measured ones: adding or removing rows in dashboard_menu_layers means
  // adjusting these, or the bottom limit no longer fits the card.
  const float h = menu == DashboardMenu::Board ? 232 : 150;
  // Without a known window size, the fallbacks equal what the same formulas give for 1280 by 800:
  // 1280 - 220 - 8 = 1052, and 800 - 39 - 232 - 8 = 521 or, with height 150, 603. The inner
  // maximum keeps the limit at 8 when the window is smaller than the menu.
  const float right = window ? std::max(window->width - kMenuWidth - 8, 8.0f) : 1052;
  const float bottom = window ? std::max(window->height - 39 - h - 8, 8.0f) : (menu == DashboardMenu::Board ? 521 : 603);
  // The 39 is taken off the anchor here and off the window height above, so both values are
  // measured from the same origin. The outer maximum comes last, so the left and top margins win
  // when both limits cannot be met.
  return {std::max(8.0f, std::min(anchor.x - kMenuWidth, right)), std::max(8.0f, std::min(anchor.y - 39, bottom))};
}

// A dangerous item gets red for both icon and label, unlike the favourite row, where only the icon
// changes colour.
ui::Element context_menu_item(std::string_view icon, std::string label, Message message, bool dangerous) {
  const Color c = dangerous ? Color::rgb8(0xD0, 0x33, 0x33) : kTextColor;
  return menu_row(icon, c, std::move(label), c, std::move(message));
}

// The label names the action, not the state: a favourite offers removal and shows a gold star.
ui::Element favorite_menu_item(bool favorite, Message message) {
  return menu_row(kStar, favorite ? Color{0.980f, 0.690f, 0.020f, 1} : kTextColor,
                  favorite ? "Убрать из избранного" : "В избранное", kTextColor, std::move(message));
}

// Returns the page unchanged when no menu is open. The two checks are independent, so if both
// targets were set, the project menu would wrap the page that already holds the board menu and lie
// on top.
ui::Element dashboard_menu_layers(const AppState& state, ui::Element page) {
  if (const auto& b = state.board_menu_target) {
    bool favorite = false;
    // The favourite flag is read from the current list by id, not from the menu target. If the
    // list is not loaded or no longer holds the board, the item is offered as not favourite.
    if (state.board_list) {
      const auto it = std::find_if(state.board_list->begin(), state.board_list->end(), [&](const BoardListItem& i) { return i.id == b->id; });
      favorite = it != state.board_list->end() && it->favorite;
    }
    std::vector<ui::Element> items;
    items.push_back(context_menu_item(kPencil, "Переименовать", Message(Message::StartRenameBoard{}), false));
    items.push_back(favorite_menu_item(favorite, Message(Message::ToggleFavoriteBoard{b->id})));
    // Export and delete pass the whole target, since the delete dialog needs the title as well as
    // the id; the favourite and share items need only the id.
    items.push_back(context_menu_item(kDownload, "Экспорт", Message(Message::ExportBoard{*b}), false));
    items.push_back(context_menu_item(kShare, "Поделиться", Message(Message::OpenShareDialog{b->id}), false));
    items.push_back(widgets::menu_rule());
    // Publishes AskDeleteBoard, not ConfirmDeleteBoard, which comes only from the dialog's own
    // button.
    items.push_back(context_menu_item(icons::trash, "Удалить", Message(Message::AskDeleteBoard{*b}), true));
    page = menu_layers(std::move(page), std::move(items),
                       context_menu_position(DashboardMenu::Board, ui::Point{state.board_menu_anchor.x, state.board_menu_anchor.y}, state.window_size),
                       Message(Message::CloseBoardMenu{}));
  }
  if (const auto& p = state.project_menu_target) {
    bool favorite = false;
    // Same lookup as for boards, against the project list, with the same fallback to not
    // favourite.
    if (state.projects) {
      const auto it = std::find_if(state.projects->begin(), state.projects->end(), [&](const ProjectListItem& i) { return i.id == p->id; });
      favorite = it != state.projects->end() && it->favorite;
    }
    std::vector<ui::Element> items;
    items.push_back(context_menu_item(kPencil, "Переименовать", Message(Message::StartRenameProject{}), false));
    items.push_back(favorite_menu_item(favorite, Message(Message::ToggleProjectFavorite{p->id})));
    items.push_back(widgets::menu_rule());
    items.push_back(context_menu_item(icons::trash, "Удалить", Message(Message::DeleteProject{p->id}), true));
    page = menu_layers(std::move(page), std::move(items),
                       context_menu_position(DashboardMenu::Project, ui::Point{state.project_menu_anchor.x, state.project_menu_anchor.y}, state.window_size),
                       Message(Message::CloseProjectMenu{}));
  }
  return page;
}

}  // namespace tarvel::desktop::view
