#pragma once
// What a bound elbow route avoids and counts: the world rectangles of the
// elements that are obstacles, and the paths of the other connectors.
// Walked from the world; a RoutingIndex keeps one walk for a frame's searches.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::core {
class World;
class ToolState;
struct BoundingBox;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

using plugin_line_element::HandleList;
using plugin_line_element::LineBinding;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// Whether an element with a box is an obstacle: always (shapes, closed or
// filled polylines), as a group (unless it is or holds a bound target), or not.
enum class ObstacleKind : std::uint8_t { none, always, group };
ObstacleKind obstacle_kind(const core::World& world, ecs::Entity e);
// The box under the element's world transform (preview-aware with a preview); none without one.
std::optional<core::Rect> obstacle_world_rect(const core::World& world, ecs::Entity e, const core::BoundingBox& box,
                                              const core::ToolState* preview);
// One connector's path as its neighbours see it, in world points; none for a shape or without a transform.
std::optional<NeighbourConnectorPath> neighbour_line_path(const core::World& world, ecs::Entity e,
                                                          const LineGeometry& g, const core::ToolState* preview);
std::optional<NeighbourConnectorPath> neighbour_polyline_path(const core::World& world, ecs::Entity e,
                                                              const PolylineGeometry& p,
                                                              const core::ToolState* preview);

// Start target first.
std::vector<ecs::Entity> binding_target_entities(const LineBinding& binding);
bool is_closed_or_filled_polyline(const core::World& world, ecs::Entity e);
// A group counts unless it is, or holds, one of the bound targets.
bool is_group_obstacle(const core::World& world, ecs::Entity e, std::span<const ecs::Entity> targets);
// Shapes, closed or filled polylines and groups, by their world rectangles
// (preview positions when a preview is given), without outlines.
std::vector<RouteObstacle> collect_routing_obstacles(const core::World& world, std::span<const ecs::Entity> excluded,
                                                     std::span<const ecs::Entity> targets,
                                                     const core::ToolState* preview);
std::vector<core::Rect> collect_obstacle_rects(const core::World& world, std::span<const ecs::Entity> excluded,
                                               std::span<const ecs::Entity> targets, const core::ToolState* preview);
// Straight and curved connectors first, then polylines, in world points.
std::vector<NeighbourConnectorPath> collect_neighbour_connector_paths(const core::World& world,
                                                                      std::span<const ecs::Entity> excluded,
                                                                      const core::ToolState* preview);
// Segments with both handles are sampled at k/12, the rest kept straight.
std::vector<LinePoint> polyline_crossing_samples(std::span<const LinePoint> points, const HandleList* handles);
std::vector<LinePoint> points_local_to_world(std::span<const LinePoint> points, const core::Transform& transform);

}  // namespace tarvel::plugin_line
