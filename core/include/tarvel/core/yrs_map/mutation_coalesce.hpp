#pragma once
// Inline text edits arrive keystroke by keystroke; they are folded per entity
// into one pending edit that keeps the state before the first keystroke, so a
// run of keystrokes becomes one commit once the entity has been quiet.

#include <cstdint>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

inline constexpr double kPendingEditWindowMs = 800.0;

struct PendingEntityEdit {
  utils::JsonBox before;  // fixed for the entry's whole life
  utils::JsonBox after;   // the latest edit
  std::uint64_t edit_count = 1;  // saturating
  std::uint64_t seen_count = 0;  // edit_count as the canvas host last saw it
  double changed_at = 0.0;       // ms, when the canvas host saw edit_count move
  bool held = false;             // still being edited
};

// A world resource, created on first use.
struct PendingEntityEdits {
  double window = kPendingEditWindowMs;  // quiet time before a flush, ms
  std::unordered_map<Entity, PendingEntityEdit> edits;
};

// Callers record an edit only when before and after differ.
void coalesce_entity_edit(World& world, Entity entity, const nlohmann::json& before, const nlohmann::json& after);

}  // namespace tarvel::core::yrs_map
