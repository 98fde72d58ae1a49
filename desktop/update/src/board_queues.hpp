#pragma once
// Tick steps that pass the canvas's queued requests to the active board.

#include "tick.hpp"

namespace tarvel::desktop {

void apply_property_patches(TickContext& tick);
void apply_media_controls(TickContext& tick);
void apply_sticker_reactions(TickContext& tick);
void apply_table_actions(TickContext& tick);

}  // namespace tarvel::desktop
