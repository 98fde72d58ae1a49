#pragma once
// Canonical projections: strict parsing, and the rollback of an undo or redo
// step, which gives the step's history entry, its document mutations and the
// entities it touched. Indexing and per-entity diffs live in core and are
// re-exported here.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/canonical_projection.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {
class ComponentRegistry;
}

namespace tarvel::scene {

using core::CanonicalEntry;
using core::CanonicalIndex;
using core::collect_component_values;
using core::diff_projection_entity;
using core::index_projection_entities;

struct RollbackResult {
  // Empty, or one {"forward": [...], "inverse": [...]}.
  std::vector<utils::JsonBox> history;
  std::vector<core::YrsMutation> forward_mutations;
  std::vector<std::uint64_t> ids;  // ascending
};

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
