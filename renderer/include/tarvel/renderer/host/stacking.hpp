#pragma once
// Stacking upkeep: the ZOrder level of every bounded entity, one more than the
// highest level of the earlier entities of its layer that overlap it, and for
// children and table cells the level of the element they belong to. The
// levels are kept between frames, one balanced bounds tree per layer, and
// only the entities whose stacking inputs changed are placed again; the
// result is the same as a pass over every bounded entity.

#include <array>
#include <cstdint>
#include <vector>

#include "tarvel/core/spatial/bounds_tree.hpp"
#include "tarvel/core/spatial/entity_map.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::renderer {

class CanvasHost;

// A bounded entity as the upkeep last placed it.
struct StackingEntry {
  bool follower = false;  // a child or table cell: takes its element's level
  std::uint8_t layer = 1;
  core::Rect rect;  // world rectangle (the box under its own Transform)
  std::int32_t z = 0;
  std::uint64_t tie = 0;  // core::stacking_tie
};

struct StackingState {
  bool built = false;
  std::array<core::BoundsTree, 3> layers;  // back, normal, overlay
  core::EntityMap<StackingEntry> entries;
  // Changes made after the upkeep ran (plugin updates, world systems) that the
  // frame's end clears from the change tracker; the next upkeep takes them.
  std::vector<ecs::Entity> late;
  std::vector<ecs::Entity> late_links;  // of those, Parent/group/life changes
  bool late_everything = false;
  // More candidates than this (or a quarter of the entries) place everything again.
  std::size_t incremental_limit = 256;
};

// Step 8 of the frame update: nothing when no stacking input changed.
void stacking_upkeep(CanvasHost& host);
// Every bounded entity placed again from scratch.
void stacking_rebuild(CanvasHost& host);
// Called by the render pass, after plugin updates and world systems, while
// the frame's changes are still in the tracker.
void note_late_stacking_changes(CanvasHost& host);

}  // namespace tarvel::renderer
