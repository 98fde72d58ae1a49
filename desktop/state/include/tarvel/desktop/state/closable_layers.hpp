#pragma once
// The dialogs, menus and panels that Escape closes, topmost first, as the screens stack them:
// on any tab the share dialog and the web-embed editor over everything; on a board tab the
// support dialog, the voting results and set-up form, the timer card, the participants menu,
// the header's side panel and the zoom menu; on the home tab the dashboard's dialogs, its
// context menus and the user menu. The toolbar's popups, the tool flyouts and the tool itself
// come after these, in the Escape handler.

#include <optional>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"

namespace tarvel::desktop {

// The message the topmost open one's own close control sends; none when none is open.
std::optional<Message> topmost_layer_close(const AppState& state);

}  // namespace tarvel::desktop
