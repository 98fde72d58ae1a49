#include "tarvel/core/yrs_map/mutation_coalesce.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace tarvel::core::yrs_map {

void coalesce_entity_edit(World& world, Entity entity, const nlohmann::json& before, const nlohmann::json& after) {
  auto& pending = world.resources().get_or_insert_with<PendingEntityEdits>([] { return PendingEntityEdits{}; });
  if (!(pending.window > 0.0)) pending.window = kPendingEditWindowMs;
  if (const auto it = pending.edits.find(entity); it != pending.edits.end()) {
    auto& edit = it->second;
    edit.after = after;
    if (edit.edit_count != std::numeric_limits<std::uint64_t>::max()) ++edit.edit_count;
    return;
  }
  PendingEntityEdit edit;
  edit.before = before;
  edit.after = after;
  pending.edits.emplace(entity, std::move(edit));
}

}  // namespace tarvel::core::yrs_map
