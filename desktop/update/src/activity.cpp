/*
 * Stores the board clock's current milliseconds as the last activity time.
 */
#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"

namespace tarvel::desktop {

void stamp_activity() { board::board_last_activity_ms_tls() = board::now_ms(); }

}  // namespace tarvel::desktop
