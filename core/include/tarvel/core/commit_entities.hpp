#pragma once
// The entity values of a "world_commit" payload on their way to the document: rewritten to
// stable ids, and new elements that have none yet given client ids.

#include <cstddef>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/commit_entity_values.hpp"
#include "tarvel/core/component_factory.hpp"

namespace tarvel::core {

// Every entity value of the payload through `mapping`: the entity of each command in its
// actions' "forward" and "inverse" lists and of each op in their "ops" and "inverse_ops" and
// in the payload's own "ops", and the entity references inside the components they carry. A
// value is written back only when the mapping changes it. `registry` may be null, which
// leaves the references inside components as they are.
void remap_commit_entities(const ComponentRegistry* registry, nlohmann::json& payload, const RefMapping& mapping);
// The payload's entity values written as stable ids where their entities have one.
void commit_entities_to_stable_ids(const World& world, const ComponentRegistry* registry, nlohmann::json& payload);

// An element made while the host had no ordinal has no stable id, and the commits naming it
// carry its entity bits, which the document refuses. With an ordinal, gives each such entity
// the next client id, in the order the commits name them (one despawned since keeps its id
// for these commits only), and writes the ids into the commits. Answers how many commits,
// from the first, are ready for the document: all once the host has an ordinal, else those
// before the first that names such an entity, the others left as they were. `known[i]` is
// what the maker says of commit i (unknown past its end); a commit of stable ids only is not
// walked, as the walk would find nothing in it.
std::size_t bind_commit_entities(ClientIdAllocation& ids, World& world, const ComponentRegistry* registry,
                                 std::span<nlohmann::json> commits, std::span<const CommitEntityValues> known = {});

}  // namespace tarvel::core
