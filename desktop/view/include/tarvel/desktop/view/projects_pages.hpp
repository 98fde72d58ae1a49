#pragma once
// The projects page (a grid of cards or a table, with a sort choice) and the boards page of
// one project.

#include <string_view>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element projects_page(const AppState& state);
// The owner shown for a project: a project item names none, so "—" (the user may only belong to it).
std::string_view project_owner_label(const ProjectListItem& project);
ui::Element project_boards_page(const AppState& state, const ProjectRef& project);

}  // namespace tarvel::desktop::view
