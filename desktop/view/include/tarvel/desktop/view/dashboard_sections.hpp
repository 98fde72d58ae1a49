#pragma once
// The content of the dashboard section the user chose: a project's boards, the projects page,
// the account settings, the boards page or the home overview.

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element dashboard_section_view(const AppState& state);

}  // namespace tarvel::desktop::view
