#pragma once
// What the home tab shows: the sidebar with the wordmark, the section navigation and the
// user's button, the header with the search box, the scrolling section content, and the user
// menu over it.

#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/desktop/view/dashboard_menus.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element home_dashboard_view(const AppState& state);

// One navigation button; active when `key` is the current section.
ui::Element dashboard_nav_item(std::string_view icon, std::string label, std::string_view key,
                               std::string_view current_key);
// A horizontal hairline across the dashboard.
ui::Element dashboard_rule();
// One row of the user menu.
ui::Element user_menu_item(std::string_view icon, std::string label, Message message);
// The projects as pick-list entries, in list order; empty while the list is not loaded.
std::vector<ProjectRef> dashboard_list_rows(const AppState& state);

}  // namespace tarvel::desktop::view
