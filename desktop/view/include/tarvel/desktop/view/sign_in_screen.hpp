#pragma once
// The sign-in screen: the provider buttons the server allows and the e-mail form.

#include <optional>
#include <string>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// While the automatic sign-in runs only "Вход…"; else the provider buttons the server flags
// allow, or the e-mail form.
ui::Element sign_in_screen(const AppState& state);

}  // namespace tarvel::desktop::view
