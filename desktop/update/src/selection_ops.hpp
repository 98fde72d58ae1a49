#pragma once
// Board operations on the canvas host's selection: each changes the world and publishes its
// change as one undo step and one document transaction.

#include <cstdint>
#include <span>
#include <string_view>

#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop {

void delete_selection(renderer::CanvasHost& host);
void toggle_lock_selection(renderer::CanvasHost& host, bool lock);
// One step back (below 0) or forward (above 0) among the elements the selection overlaps.
void reorder_selection(renderer::CanvasHost& host, std::int32_t step);
// "left", "center-h", "right", "top", "center-v", "bottom", "distribute-h", "distribute-v".
void align_selection(renderer::CanvasHost& host, std::string_view mode);
void group_selection(renderer::CanvasHost& host);
void ungroup_selection(renderer::CanvasHost& host);
// The cells with these element ids, when they fill a rectangle of one table, become its
// top-left cell.
void merge_table_cells(renderer::CanvasHost& host, std::span<const std::uint64_t> ids);

}  // namespace tarvel::desktop
