#pragma once
// The context menus of the dashboard's board and project cards, and its dialogs.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The open menu's target and the pointer position it opened at; the dashboard's caller fills it.
struct DashboardMenuInputs {
  std::optional<BoardRef> board_menu_target;
  ui::Point board_menu_anchor{};
  std::optional<ProjectRef> project_menu_target;
  ui::Point project_menu_anchor{};
};

// The dialogs' fields; at most one dialog shows, the first open in this order.
struct DashboardDialogInputs {
  bool create_board_open = false;
  std::string new_board_title;
  std::optional<ProjectRef> new_board_project;
  bool new_board_public = false;
  bool creating_board = false;
  bool import_open = false;
  std::optional<ProjectRef> import_project;
  std::optional<std::string> import_file;
  bool importing = false;
  bool create_project_open = false;
  std::string new_project_name;
  bool creating_project = false;
  std::optional<BoardRef> delete_board_target;
  bool rename_open = false;
  bool rename_is_project = false;
  std::string rename_text;
  bool renaming = false;
};

// The chosen dialog over a scrim, or none.
std::optional<ui::Element> dashboard_dialog_layer(const AppState& state, const DashboardDialogInputs& dialogs);

enum class DashboardMenu : std::uint8_t { Board, Project };

// Top-left of a 220-wide menu opened at the anchor, to the pointer's lower left and kept
// inside the window (fixed limits while its size is unknown).
ui::Point context_menu_position(DashboardMenu menu, ui::Point anchor, const std::optional<WindowSize>& window);

ui::Element context_menu_item(std::string_view icon, std::string label, Message message, bool dangerous);
ui::Element favorite_menu_item(bool favorite, Message message);

// The page with the open menu's backdrop and card over it; the page alone when none is open.
ui::Element dashboard_menu_layers(const AppState& state, const DashboardMenuInputs& menus, ui::Element page);

}  // namespace tarvel::desktop::view
