#pragma once
// Edits that plugins make to components directly (property patches, text and
// reaction changes) turned into undoable commits: snapshot the affected
// entities before, let the change run, diff against the snapshot after.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// Component key ("type") -> component JSON of one entity.
using ComponentSnapshot = core::yrs_map::ComponentSnapshot;

// Components without a string "type" are left out; of two with one type the later wins.
ComponentSnapshot components_by_type(std::span<const nlohmann::json> components);
// None when the host has no component registry.
std::optional<ComponentSnapshot> entity_component_snapshot(const CanvasHost& host, Entity e);

// Whether a commit carries the document writes of its undo: only a host that keeps its own
// history reads them (a board with a document undoes through the document).
enum class InverseOps : bool { no, yes };

// Whether no component of the snapshot has fields that hold entity references.
bool holds_no_entity_refs(const core::ComponentRegistry& registry, const ComponentSnapshot& snapshot);

// {"forward", "inverse", "ops", "inverse_ops"} for the change from `before`
// to `after` ("inverse_ops" left out when not asked for); none when nothing changed.
// `entity` is the value the commands and ops name: the entity's bits, or its stable id
// when no component holds a reference. With `typed_ops`, the document writes are appended
// there instead, and the action goes without "ops".
std::optional<nlohmann::json> build_commit_actions(const core::ComponentRegistry& registry, std::uint64_t entity,
                                                   ComponentSnapshot before, ComponentSnapshot after,
                                                   InverseOps inverse_ops = InverseOps::yes,
                                                   std::vector<core::YrsMutation>* typed_ops = nullptr);

// Reports the change of one entity since `before` as a "world_commit".
void commit_entity_update(CanvasHost& host, Entity e, const ComponentSnapshot& before);

// Applies a property patch through the plugin `plugin_id` (else the plugin of
// the first entity) and commits what changed.
void apply_plugin_command(CanvasHost& host, std::string_view plugin_id, std::span<const Entity> entities,
                          const nlohmann::json& argument);

nlohmann::json transform_to_component_json(const core::Transform& t);

}  // namespace tarvel::renderer
