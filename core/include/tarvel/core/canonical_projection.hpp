#pragma once
// Canonical projections ({"entities": [{"id", "components": [...]}]}, the
// document's picture of a set of entities): indexing them by id and component
// key, and the world commands that take one entity from one picture to another.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

// Stable id -> component key -> component JSON (its "type" included).
using CanonicalEntry = yrs_map::ComponentSnapshot;
using CanonicalIndex = std::map<std::uint64_t, CanonicalEntry>;

// Lenient: whatever cannot be read is skipped; later duplicates win.
CanonicalIndex index_projection_entities(const nlohmann::json& projection);
// The same index, its components moved out of `projection`.
CanonicalIndex index_projection_entities(nlohmann::json&& projection);
// One entity of a projection's list as the index holds it, its components moved out; none
// for an entity the index skips.
std::optional<std::pair<std::uint64_t, CanonicalEntry>> index_projection_entity(nlohmann::json&& entity);
// Appends the commands that take entity `id` from its state in `first` to its
// state in `second`. Nothing for an id below 2^32.
void diff_projection_entity(const CanonicalIndex& first, const CanonicalIndex& second, std::uint64_t id,
                            std::vector<WorldCommand>& out);
// The document's "transform", when the entity has one, places the element; a component with
// a position of its own (a shape's "position", a text's "x" and "y") places it only while
// there is none, as when the entity is loaded. `now` is the entity as the document holds it
// after the commands of out[first...], which change only it: after a change of another
// component the transform follows again, and after the transform's removal every remaining
// component does.
void follow_document_transform(const CanonicalEntry& now, std::uint64_t id, std::size_t first,
                               std::vector<WorldCommand>& out);
// Copies of the entry's components, in ascending key order; a field the projection cache keeps
// packed (one of many values) is read back whole.
std::vector<utils::JsonBox> collect_component_values(const CanonicalEntry& entry);
// The same components lent (utils::JsonBox::lent), but for those with packed fields, which are
// copies: the entry must stay as it is while they are read.
std::vector<utils::JsonBox> lend_component_values(const CanonicalEntry& entry);

}  // namespace tarvel::core
