#pragma once
// What the handlers do to the board sessions: which board is active, closing one, where
// an element is on screen.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel::desktop {

struct ScreenRect {
  float x = 0, y = 0, width = 0, height = 0;  // canvas pixels
};

// A copy of the active board id, the cell released at once; none on the home tab.
std::optional<std::string> copy_active_board_id();
void set_active_board(const std::optional<std::string>& board_id);
// Removes the board's session from the registry and the open set and drops it.
void close_board(const std::string& board_id);
// Drops every session and forgets every open board.
void close_all_boards();
// The element's on-screen box on the given board; none unless it is the active board and
// the element is there.
std::optional<ScreenRect> element_screen_rect(const std::string& board_id, std::uint64_t element_id);

}  // namespace tarvel::desktop
