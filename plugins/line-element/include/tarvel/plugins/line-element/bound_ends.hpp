#pragma once
// Bound connector ends as points, and the translations by which a connector
// follows an edit preview: anchors on the target's outline or box, mapped
// through the target's preview transform when it has one. Reads only.

#include <optional>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/side_direction.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line_element {

LinePoint side_center_local_point(const core::BoundingBox& box, BindingSide side,
                                  const plugin_shape_element::Geometry* geometry);
LinePoint binding_anchor_local_point(const BindingAnchor& anchor, const core::BoundingBox& box, BindingSide side,
                                     const plugin_shape_element::Geometry* geometry);
// The target's preview-aware world transform, else its Transform.
std::optional<core::Transform> bound_target_transform(const core::World& world, const core::ToolState* state,
                                                      ecs::Entity target);
std::optional<LinePoint> bound_end_world_point(const core::World& world, const core::ToolState* state,
                                               const BindingEnd& end);
// None when a non-automatic end is asked for another side than its own.
std::optional<LinePoint> bound_end_point_for_side(const core::World& world, const core::ToolState* state,
                                                  const BindingEnd& end, BindingSide side);
// The side of an automatic end seen from `from`: the nearest side middle it
// reaches without crossing the target, the current side kept within 24 of
// it; with every side crossed, the direction to `from` beyond a small margin.
BindingSide choose_auto_side(const core::BoundingBox& box, const core::Transform& t, LinePoint from,
                             BindingSide current, const plugin_shape_element::Geometry* geometry);
struct BoundEndPoint {
  LinePoint point;
  BindingSide side = kNoSide;
};
// The end seen from `from` (the other end): an automatic end takes the nearest side it reaches
// without crossing its target, keeping its stored side within 24 units of the best.
std::optional<BoundEndPoint> bound_end_world_point_toward(const core::World& world, const core::ToolState* state,
                                                          const BindingEnd* end, LinePoint from);
LinePoint world_to_local_about_pivot_opt(LinePoint p, const std::optional<core::Transform>& t, LinePoint pivot);

bool preview_contains_entity(const core::ToolState& state, ecs::Entity e);
std::optional<LinePoint> preview_translation_delta(const core::World& world, const core::ToolState& state,
                                                   ecs::Entity e);
std::optional<LinePoint> binding_common_translation(const core::World& world, const core::ToolState& state,
                                                    const LineBinding& binding);
std::optional<LinePoint> connector_moves_with_bindings(const core::World& world, const core::ToolState& state,
                                                       ecs::Entity connector, const LineBinding& binding);
std::optional<LinePoint> connector_follows_leader_translation(const core::World& world, const core::ToolState& state,
                                                              ecs::Entity connector, const LineBinding& binding);
// The connector's world transform for this frame, following its parent's, its bindings' or its own preview.
std::optional<core::Transform> connector_preview_transform(const core::World& world, const core::ToolState* state,
                                                           ecs::Entity connector);

}  // namespace tarvel::plugin_line_element
