#pragma once
// The application's view: the sign-in screen, or the signed-in window with its tab strip,
// the home dashboard or a board screen below it, and at most one modal over everything.

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

ui::Element shell_view(const AppState& state);

}  // namespace tarvel::desktop::view
