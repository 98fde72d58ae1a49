/*
 * Works out which document paths a batch of mutations touches and finds the first history item
 * that those paths leave alone. Each mutation gives one path, as narrow as its effect: a field, a
 * whole component or a whole entity. It also supplies the wall clock in milliseconds.
 */
#include <chrono>

#include "tarvel/core/yrs_map/history.hpp"

namespace tarvel::core::yrs_map {

std::uint64_t undo_clock_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before the epoch gives a negative count, which the cast would turn into a
  // huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

HistoryPaths history_paths_of_mutations(std::span<const YrsMutation> mutations) {
  HistoryPaths paths;
  // A batch lists its entities mostly in ascending order: each path goes in at the end unsearched.
  for (const auto& m : mutations) {
    switch (m.kind) {
      case YrsMutationKind::SetField:
      case YrsMutationKind::SetTextField:
      case YrsMutationKind::RemoveTextField:
        // The position is only a hint, so a path that arrives out of order still ends up in its
        // place.
        paths.insert(paths.end(), HistoryPath::field_path(m.entity, m.component, m.field));
        break;
      case YrsMutationKind::SetOpaque:
      case YrsMutationKind::RemoveComponent:
        paths.insert(paths.end(), HistoryPath::component_path(m.entity, m.component));
        break;
      case YrsMutationKind::Create:
      case YrsMutationKind::Delete:
        paths.insert(paths.end(), HistoryPath::entity_path(m.entity));
        break;
    }
  }
  return paths;
}

// Returns an index into `items` in the caller's order, or nullopt when the list is empty or all
// items conflict.
std::optional<std::size_t> next_non_conflicting_history_item(std::span<const HistoryContext> items,
                                                             const HistoryPaths& paths, const DocSchemaTable& schema) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!history_paths_conflict(items[i].touched_paths, paths, schema)) return i;
  }
  return std::nullopt;
}

}  // namespace tarvel::core::yrs_map
