#pragma once
// The context menus of the dashboard's board and project cards, and its dialogs.

#include <optional>
#include <string>
#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// The chosen dialog over a scrim, or none.
std::optional<ui::Element> dashboard_dialog_layer(const AppState& state);

enum class DashboardMenu : std::uint8_t { Board, Project };

// Top-left of a 220-wide menu opened at the anchor, to the pointer's lower left and kept
// inside the window (fixed limits while its size is unknown).
ui::Point context_menu_position(DashboardMenu menu, ui::Point anchor, const std::optional<WindowSize>& window);

ui::Element context_menu_item(std::string_view icon, std::string label, Message message, bool dangerous);
ui::Element favorite_menu_item(bool favorite, Message message);

// The page with the open menu's backdrop and card over it; the page alone when none is open.
ui::Element dashboard_menu_layers(const AppState& state, ui::Element page);

}  // namespace tarvel::desktop::view
