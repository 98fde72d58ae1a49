#pragma once
// The one way input records reach the active board's canvas host.

#include "tarvel/renderer/host/interaction.hpp"

namespace tarvel::desktop::board {

// Hands a record to the active board's host and keeps a copy for the board's next frame;
// the surface sends its wheel records here directly. Without a board the record is dropped.
// A camera that moved while following someone ends the following.
void board_input_bridge(renderer::HostInput input);

}  // namespace tarvel::desktop::board
