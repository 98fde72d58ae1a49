#pragma once
// What the media insertion and the flip-card picture share: the active board's REST
// connection, without which neither asks for a file.

#include <optional>

#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop {

// The active board's REST connection; none without a board, session or connection.
std::optional<board::BoardRest> active_board_rest();

}  // namespace tarvel::desktop
