#include "tarvel/desktop/view/dashboard_menus.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tarvel/desktop/styles/widget_styles.hpp"
#include "tarvel/desktop/widgets/builders.hpp"
#include "tarvel/desktop/widgets/icons.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace tarvel::desktop::view {

using namespace styles;
using ui::Alignment;
using ui::Color;
using ui::Fill;
using ui::Fixed;

namespace {

#define TARVEL_MENU_ICON(body)                                                                               \
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' " \
  "stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

constexpr std::string_view kPencil = TARVEL_MENU_ICON("<path d='M4 21h16'/><path d='M14 4l4 4-9 9H5v-4z'/>");
constexpr std::string_view kDownload = TARVEL_MENU_ICON("<path d='M12 4v11M7 10l5 5 5-5M4 17v3h16v-3'/>");
constexpr std::string_view kShare = TARVEL_MENU_ICON(
    "<circle cx='18' cy='5' r='3'/><circle cx='6' cy='12' r='3'/><circle cx='18' cy='19' r='3'/><path d='M8.6 10.5l6.8-4M8.6 13.5l6.8 4'/>");
constexpr std::string_view kStar =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M12 2.5l2.9 6 6.6.8-4.9 4.6 1.3 6.6L12 17.3 "
    "6.1 20.5l1.3-6.6L2.5 9.3l6.6-.8z' fill='#000'/></svg>";

constexpr float kMenuWidth = 220;

ui::Element menu_row(std::string_view icon, Color icon_color, std::string label, Color label_color, Message message) {
  return ui::button(ui::row({widgets::icon_svg(icon, 16).tint(icon_color), ui::text(std::move(label)).size(13).color(label_color)})
                        .spacing(10)
                        .align_items(Alignment::Center))
      .width(Fill)
      .padding({7, 10, 7, 10})
      .style(widget_style_r6_status)
      .on_press(std::move(message));
}

ui::Element menu_layers(ui::Element page, std::vector<ui::Element> items, ui::Point at, Message close) {
  ui::Element card = ui::container(ui::column(std::move(items)).spacing(1))
                         .width(Fixed(kMenuWidth))
                         .padding(6)
                         .style(widget_style_r12_shadow);
  return ui::stack({std::move(page),
                    ui::mouse_area(ui::container(ui::space(Fill, Fill)).width(Fill).height(Fill)).on_press(std::move(close)),
                    widgets::anchored_overlay(ui::mouse_area(std::move(card)).on_press(Message(Message::Tick{})), at.x, at.y)})
      .width(Fill)
      .height(Fill);
}

}  // namespace

ui::Point context_menu_position(DashboardMenu menu, ui::Point anchor, const std::optional<WindowSize>& window) {
  const float h = menu == DashboardMenu::Board ? 232 : 150;
  const float right = window ? std::max(window->width - kMenuWidth - 8, 8.0f) : 1052;
  const float bottom = window ? std::max(window->height - 39 - h - 8, 8.0f) : (menu == DashboardMenu::Board ? 521 : 603);
  return {std::max(8.0f, std::min(anchor.x - kMenuWidth, right)), std::max(8.0f, std::min(anchor.y - 39, bottom))};
}

ui::Element context_menu_item(std::string_view icon, std::string label, Message message, bool dangerous) {
  const Color c = dangerous ? Color::rgb8(0xD0, 0x33, 0x33) : kTextColor;
  return menu_row(icon, c, std::move(label), c, std::move(message));
}

ui::Element favorite_menu_item(bool favorite, Message message) {
  return menu_row(kStar, favorite ? Color{0.980f, 0.690f, 0.020f, 1} : kTextColor,
                  favorite ? "Убрать из избранного" : "В избранное", kTextColor, std::move(message));
}

ui::Element dashboard_menu_layers(const AppState& state, const DashboardMenuInputs& menus, ui::Element page) {
  if (const auto& b = menus.board_menu_target) {
    bool favorite = false;
    if (state.board_list) {
      const auto it = std::find_if(state.board_list->begin(), state.board_list->end(), [&](const BoardListItem& i) { return i.id == b->id; });
      favorite = it != state.board_list->end() && it->favorite;
    }
    std::vector<ui::Element> items;
    items.push_back(context_menu_item(kPencil, "Переименовать", Message(Message::StartRenameBoard{}), false));
    items.push_back(favorite_menu_item(favorite, Message(Message::ToggleFavoriteBoard{b->id})));
    items.push_back(context_menu_item(kDownload, "Экспорт", Message(Message::ExportBoard{*b}), false));
    items.push_back(context_menu_item(kShare, "Поделиться", Message(Message::OpenShareDialog{b->id}), false));
    items.push_back(widgets::menu_rule());
    items.push_back(context_menu_item(icons::trash, "Удалить", Message(Message::AskDeleteBoard{*b}), true));
    page = menu_layers(std::move(page), std::move(items),
                       context_menu_position(DashboardMenu::Board, menus.board_menu_anchor, state.window_size),
                       Message(Message::CloseBoardMenu{}));
  }
  if (const auto& p = menus.project_menu_target) {
    bool favorite = false;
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
                       context_menu_position(DashboardMenu::Project, menus.project_menu_anchor, state.window_size),
                       Message(Message::CloseProjectMenu{}));
  }
  return page;
}

}  // namespace tarvel::desktop::view
