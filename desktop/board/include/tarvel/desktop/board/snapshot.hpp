#pragma once
// The board snapshot each frame publishes: what views, `update` and frame pacing see of the
// active board, built from the session after the frame's work.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop::board {

// Top-level, selectable elements in visiting order; table cells and entities of no known
// kind are left out.
std::vector<ElementSummary> element_summaries(const core::World& world);

// The selected cells of one table tile their bounding rectangle (two cells at least).
bool table_range_mergeable(const core::World& world, std::span<const core::Entity> selection);
// Exactly one selected element, a table cell or a member of a table.
bool selection_in_table(const core::World& world, std::span<const core::Entity> selection);

// zoom × 100 rounded half away from zero; saturated at 2147483647 (and at the lowest i32
// below); 0 for NaN.
std::int32_t zoom_percent_of(float zoom);

// The signed-in user's id (process-wide, behind a mutex); empty while signed out.
std::string local_user_id();
void set_local_user_id(std::string id);

// Element marking and the element list, run again only when a host frame has seen the
// world's change tracker hold changes since the last scan; true when they ran.
bool scan_board_elements(BoardSession& session);
// The world system that counts those frames for the session: it runs inside every host
// frame that runs systems, before the frame empties the tracker.
std::unique_ptr<core::systems::WorldSystem> make_world_change_watch(std::shared_ptr<std::uint64_t> world_changes);

// The snapshot of the session as it stands (elements scanned first), for the board it
// belongs to. Its selection payload is the last snapshot's own while the selected entities,
// the world and the camera are unchanged.
std::shared_ptr<const BoardSharedState> build_board_snapshot(BoardSession& session, const std::string& board_id);

}  // namespace tarvel::desktop::board
