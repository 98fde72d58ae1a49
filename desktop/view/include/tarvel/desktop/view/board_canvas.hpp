#pragma once
// The board screen: the board surface at the bottom and, stacked over it, the palette, the
// zoom control, the header with the title and undo/redo, the right-hand buttons, notices
// and, while the board is still loading, the loading screen.

#include <cstdint>
#include <string>

#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/desktop/view/board_panels.hpp"
#include "tarvel/desktop/view/media_controls.hpp"
#include "tarvel/desktop/view/support_report.hpp"
#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// `surface` is the board surface's link to the session (tests give their own).
ui::Element board_screen_view(const AppState& state,
                              widgets::BoardSurfaceLinks surface = widgets::board_session_links());

// The width of the title and of its editor: characters × 8.5 + 16, within [80, 200].
float board_title_width(const AppState& state);
// kind 0 undo, 1 redo; a disabled one sends nothing.
ui::Element history_button(std::uint8_t kind, Message message, bool enabled);
ui::Element zoom_menu_item(std::string label, Message message);

// Where the upload pill and the error banner sit for a viewport: centred by the width each
// assumes (150 and 360), 70 above the bottom, never nearer the corner than (8, 8).
ui::Point upload_pill_position(float viewport_width, float viewport_height);
ui::Point error_banner_position(float viewport_width, float viewport_height);

}  // namespace tarvel::desktop::view
