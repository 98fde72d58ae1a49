/*
 * Merges successive edits of an entity into one pending entry, kept in a World resource.
 */
#include "tarvel/core/pending_component_edits.hpp"

#include <algorithm>

namespace tarvel::core {

void note_component_edit(World& world, Entity e, nlohmann::json before, nlohmann::json current, bool flush_now) {
  auto& edits = world.resources().get_or_insert_with<PendingComponentEdits>([] { return PendingComponentEdits{}; });
  auto it = std::ranges::find(edits.entries, e, &PendingComponentEdit::entity);
  if (it == edits.entries.end()) {
    // Only the edit that creates the entry stores its before; later ones replace current and raise
    // revision.
    edits.entries.push_back({e, std::move(before), {}, 0, 0, 0.0, false});
    it = std::prev(edits.entries.end());
  }
  it->current = std::move(current);
  ++it->revision;
  it->flush_now = it->flush_now || flush_now;
}

}  // namespace tarvel::core
