#pragma once
// The geometry that keeps bound connector ends on their targets: whether a
// bound end must be refitted, where its anchor lies (with the automatic side
// choice), the side a path leaves a target by, and moving an elbow route
// onto new ends. Reads the world and the preview; changes only the end
// handed to refit_bound_end.

#include <optional>
#include <span>

#include "tarvel/core/change_tracker.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line/elbow_tidy.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

// The entity's own Transform, without its parents.
TargetTransform entity_own_transform(const core::World& world, ecs::Entity e);
// Composed through its parents, else its own Transform.
TargetTransform element_world_transform(const core::World& world, ecs::Entity e);
// A bound target as the preview shows it, else its own Transform; none for an absent end.
TargetTransform previewed_target_transform(const core::World& world, const core::ToolState* tools,
                                           const std::optional<BindingEnd>& end);

// All six values equal; a NaN is never equal.
bool transform_eq(const core::Transform& a, const core::Transform& b);
// Scale off (1, 1) by more than 1e-4 squared, or a rotation beyond 1e-4.
bool transform_has_scale_or_rotation(const core::Transform& t);
bool optional_transforms_differ(const TargetTransform& a, const TargetTransform& b);
LinePoint map_point_if_transform(const TargetTransform& t, LinePoint p);

// The target's box or shape changed (`reshaped`), or it moved (`moved`) away from where the end was fitted.
bool binding_end_target_changed(const core::EntitySet& reshaped, const core::EntitySet& moved,
                                const core::World& world, const std::optional<BindingEnd>& end);
// The end's anchor moves more than 0.01 under the preview.
bool binding_end_target_moved(const core::World& world, const core::ToolState& state,
                              const std::optional<BindingEnd>& end);
// The target's move since the end was fitted, when scale and rotation stayed.
std::optional<LinePoint> binding_end_translation(const core::World& world, const std::optional<BindingEnd>& end);
bool target_has_preview_translation(const core::World& world, const core::ToolState& state, ecs::Entity e);
// The target's world transform, which a fitted end records.
TargetTransform binding_end_snapshot(const core::World& world, const std::optional<BindingEnd>& end);

// The anchor with the end's stored side, through the target's preview transform or its own Transform.
std::optional<LinePoint> bound_end_point(const core::World& world, const core::ToolState* state,
                                         const BindingEnd& end);
struct RefitEnd {
  LinePoint point;
  bool changed = false;  // the side or the fitted transform changed
};
// Refits the end facing `facing` (world) and records the target's transform in it.
std::optional<RefitEnd> refit_bound_end(const core::World& world, const core::ToolState* state, BindingEnd& end,
                                        LinePoint facing);

// The side whose outward direction best matches `direction`; the current one for a tiny direction.
BindingSide segment_leave_side(LinePoint direction, const TargetTransform& target, BindingSide current);
// The route moved onto new ends, every run stretched in proportion to its length.
Path reanchor_user_route(std::span<const LinePoint> path, LinePoint start, LinePoint end);
// Whether the connector-local path, mapped through `t`, enters the rectangle.
bool path_crosses_target(const std::optional<core::Rect>& rect, std::span<const LinePoint> local_path,
                         const TargetTransform& t);

}  // namespace tarvel::plugin_line
