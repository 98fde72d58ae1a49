#pragma once
// Deriving document mutations from local world changes: from one component
// JSON, from one world command in its JSON form, and from two snapshots of
// one entity's components (before and after a change).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/yrs_mutation.hpp"

namespace tarvel::core {
class ComponentRegistry;
}

namespace tarvel::core::yrs_map {

// One entity's components at one moment: component key -> component JSON.
using ComponentSnapshot = std::map<std::string, nlohmann::json, std::less<>>;

struct MutationDiff {
  std::vector<YrsMutation> mutations;
  // False when some change could not be expressed in its component's
  // storage mode (a whole-value replacement or a field written as null).
  bool exact = true;
};

// The storage mode of a key; a missing registry or factory means field_lww.
StorageMode mutation_storage_mode(const ComponentRegistry* registry, std::string_view key);

// Empty when the JSON has no string "type".
std::vector<YrsMutation> component_to_yrs_mutations(std::uint64_t entity, const nlohmann::json& component,
                                                    StorageMode mode);

// Never fails: a command it cannot use gives an empty list. `registry` may be null.
std::vector<YrsMutation> world_command_to_yrs_mutations(const nlohmann::json& command,
                                                        const ComponentRegistry* registry);

// Components are visited in ascending key order. With `reset_on_removed_field`
// a field_lww component that lost a field is removed and written again whole.
MutationDiff diff_components_to_yrs_mutations(std::uint64_t entity, const ComponentSnapshot& before,
                                              const ComponentSnapshot& after, const ComponentRegistry* registry,
                                              bool reset_on_removed_field);
std::vector<YrsMutation> diff_components_to_yrs_mutations_plain(std::uint64_t entity,
                                                                const ComponentSnapshot& before,
                                                                const ComponentSnapshot& after,
                                                                const ComponentRegistry* registry);
MutationDiff diff_components_to_yrs_mutations_exact(std::uint64_t entity, const ComponentSnapshot& before,
                                                    const ComponentSnapshot& after,
                                                    const ComponentRegistry* registry);

// A change and its undo: the plain diff from `before` to `after` and the one back, as the two
// calls would give them, in one walk over both snapshots.
struct ChangeMutations {
  std::vector<YrsMutation> forward;
  std::vector<YrsMutation> inverse;
};
ChangeMutations diff_components_both_ways(std::uint64_t entity, const ComponentSnapshot& before,
                                          const ComponentSnapshot& after, const ComponentRegistry* registry);

}  // namespace tarvel::core::yrs_map
