#pragma once
// The other participants' pointers over the board: a coloured arrow with a white rim and a
// name tag, drawn from the active board's snapshot on every redraw; it takes no input.

#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/ui/widget.hpp"
#include "tarvel/ui/widgets/canvas.hpp"

namespace tarvel::desktop::view {

// Fills the board area.
ui::Element remote_cursor_overlay();

// The drawing of the cursors into a frame of the overlay's size.
void draw_remote_cursors(ui::Frame& frame, const std::vector<board::RemoteCursorItem>& cursors);

}  // namespace tarvel::desktop::view
