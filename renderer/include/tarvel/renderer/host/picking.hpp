#pragma once
// Which element lies under the pointer: the top-most selectable one (a group
// member answers for its group) or the top-most one with a click action.

#include <optional>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

std::optional<Entity> pick_entity_at_point(const CanvasHost& host);
std::optional<Entity> pick_clickable_entity_at_point(const CanvasHost& host);
// Bounds inclusive; rotations below 0.001 in magnitude test the plain box.
bool rotated_box_contains_point(float x, float y, const core::Transform& transform, const core::BoundingBox& box);

}  // namespace tarvel::renderer
