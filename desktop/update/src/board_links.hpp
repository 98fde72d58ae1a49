#pragma once
// What the handlers use of the board sessions' lifecycle, under the names they call it by.

#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop {

using board::close_board;
using board::entity_screen_rect;
using board::forget_all_boards;
using board::ScreenRect;
using board::set_active_board;

}  // namespace tarvel::desktop
