#pragma once
// Component edits that are committed only once they have rested for a while
// (typing, slider drags), and the commands that go along with an entity's
// edit; both world resources are read by the host's per-frame update.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"

namespace tarvel::core {

struct PendingComponentEdit {
  Entity entity;
  nlohmann::json before;   // the component before the first unsaved change
  nlohmann::json current;  // the component now
  std::uint64_t revision = 0;       // counts the changes
  std::uint64_t seen_revision = 0;  // the revision the host saw last
  double last_change_ms = 0.0;      // when the host first saw the current revision
  bool flush_now = false;
};

struct PendingComponentEdits {
  std::vector<PendingComponentEdit> entries;  // table order: one entry per entity
  double delay_ms = 300.0;                    // 300 when not positive
};

// Records a change of the entity's component: a new entry keeps `before`, a
// waiting one keeps its first before value.
void note_component_edit(World& world, Entity e, nlohmann::json before, nlohmann::json current,
                         bool flush_now = false);

// Commands of an entity's edit that are not the component itself.
struct SideCommandLists {
  std::vector<nlohmann::json> forward;
  std::vector<nlohmann::json> inverse;
};

struct SideCommands {
  std::unordered_map<Entity, SideCommandLists> by_entity;
};

}  // namespace tarvel::core
