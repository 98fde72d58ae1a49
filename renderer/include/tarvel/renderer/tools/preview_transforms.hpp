#pragma once
// What a drag works with instead of the stored transforms: each element's
// current transform, previews in world or parent space, pinned children,
// followers by depth, the write-through at the end, the viewport test, and
// the builders of the commit's commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::core {
class ComponentRegistry;
}  // namespace tarvel::core

namespace tarvel::core {
class World;
}

namespace tarvel::renderer::tools {

using core::Entity;
using core::Transform;

// The preview-aware world transform, else the stored Transform.
std::optional<Transform> current_transform(const core::World& world, const core::ToolState& state, Entity e);

// A world transform of the entity in its parent's frame (unchanged without a parent
// or when the parent has no transform).
Transform to_parent_space(const core::World& world, const core::ToolState& state, Entity e,
                          const Transform& world_transform);

// Stores a preview for the entity, given in world space and turned into its parent's frame.
void set_world_preview_transform(const core::World& world, core::ToolState& state, Entity e,
                                 const Transform& world_transform);

// The entity's direct children keep their place in its frame while its preview changes.
void pin_child_previews(const core::World& world, core::ToolState& state, Entity e);

// Stores each transform as the preview and writes it through to the stored
// Transform, marking what must be redrawn (descendants up to 32 levels down).
void apply_preview_transforms(core::World& world, core::ToolState& state,
                              std::span<const std::pair<Entity, Transform>> transforms);

using EntityDepths = std::unordered_map<Entity, std::uint32_t>;

// The followers reached from the given entities along Follower links, each
// with its leader's depth plus one; the given entities are not in the answer.
EntityDepths descendant_depths(const core::World& world, const EntityDepths& start);

// Whether the rectangle overlaps the visible world (edges count); true without a viewport size.
bool rect_in_viewport(const core::InputState& input, const core::Rect& rect);

nlohmann::json select_transform_json(const Transform& t);

using ComponentValue = std::optional<std::pair<std::string, nlohmann::json>>;

// The commands that turn `before` into `after` and back (JSON compared structurally).
// A field-per-field component of `registry` that loses a field is removed and added
// again, so that the document drops the field; the caller reverses `inverse`.
void component_change_commands(std::vector<core::WorldCommand>& forward, std::vector<core::WorldCommand>& inverse,
                               Entity e, const ComponentValue& before, const ComponentValue& after,
                               const core::ComponentRegistry* registry);

// True unless all six fields are equal; a NaN field differs.
bool transform_differs(const Transform& a, const Transform& b);

}  // namespace tarvel::renderer::tools
