/*
 * Compares the selection before and after a fresh snapshot, and updates the embed surface and text
 * inputs only if it differs.
 */
#include "canvas_queues.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {

bool take_board_frame(AppState& state) {
  const auto before = state.selection_payload;
  TickContext tick{state, {}, false};
  take_selection_snapshot(tick);
  if (tick.selection_kept || state.selection_payload == before) return false;
  show_embed_surface(tick);
  refresh_text_inputs(tick);
  return true;
}

}  // namespace tarvel::desktop
