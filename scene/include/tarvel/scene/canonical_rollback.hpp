#pragma once
// Canonical projections ({"entities": [{"id", "components": [...]}]}, the
// document's picture of a set of entities): indexing and per-entity diffs
// into world commands, and the rollback of an undo or redo step, which gives
// the step's history entry, its document mutations and the entities it touched.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {
class ComponentRegistry;
}

namespace tarvel::scene {

// Stable id -> component key -> component JSON (its "type" included).
using CanonicalEntry = core::yrs_map::ComponentSnapshot;
using CanonicalIndex = std::map<std::uint64_t, CanonicalEntry>;

struct RollbackResult {
  // Empty, or one {"forward": [...], "inverse": [...]}.
  std::vector<utils::JsonBox> history;
  std::vector<core::YrsMutation> forward_mutations;
  std::vector<std::uint64_t> ids;  // ascending
};

// Lenient: whatever cannot be read is skipped; later duplicates win.
CanonicalIndex index_projection_entities(const nlohmann::json& projection);
// Appends the commands that take entity `id` from its state in `first` to its
// state in `second`. Nothing for an id below 2^32.
void diff_projection_entity(const CanonicalIndex& first, const CanonicalIndex& second, std::uint64_t id,
                            std::vector<core::WorldCommand>& out);
// Copies of the entry's components, in ascending key order.
std::vector<utils::JsonBox> collect_component_values(const CanonicalEntry& entry);

// Strict: the first problem is returned as its message.
std::expected<CanonicalIndex, std::string> parse_canonical_projection(const nlohmann::json& projection);
// The id as a command's entity value; ids below 2^32 are refused.
std::expected<std::uint64_t, std::string> entity_from_canonical_id(std::uint64_t id);
// A spawn of the entry with its components in the registry's insert order.
std::expected<core::WorldCommand, std::string> canonical_spawn_command(const core::ComponentRegistry& registry,
                                                                       std::uint64_t id,
                                                                       const CanonicalEntry& entry);
// All or nothing.
std::expected<RollbackResult, std::string> build_canonical_rollback(const core::ComponentRegistry& registry,
                                                                    const nlohmann::json& before,
                                                                    const nlohmann::json& after,
                                                                    std::span<const core::WorldCommand> forward);

}  // namespace tarvel::scene
