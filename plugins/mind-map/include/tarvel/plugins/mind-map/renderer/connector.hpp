#pragma once
// The line between a node and its parent: a cubic between the two facing
// edges, or an axis-parallel elbow path; routed around other nodes, and
// rounded into arcs for the curved style, when the plain path would cross one.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/spatial/spatial_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::core {
class ToolState;
}

namespace tarvel::plugin_mind_map {

using plugin_line_element::LinePoint;
using plugin_line_element::RouteObstacle;

inline constexpr float kConnectorThickness = 3.0f;
inline constexpr float kEndClearance = 24.0f;

struct MindMapConnectorGeometry {
  std::variant<plugin_line_element::LineGeometry, plugin_line_element::PolylineGeometry> path;
  core::BoundingBox bounds;  // the drawn path grown by 8
};

// Points with their optional in- and out-handles (offsets from the point).
struct RoundedPath {
  std::vector<LinePoint> points;
  plugin_line_element::HandleList handles;
};

// Every visible node's world box (live drag transforms included) in query order, with an
// index for the ones near a path, which names each box by its place in the list (as the index
// of an entity of generation 1). One is built per pass over many connectors.
//
// Built after `before` (the pass just before, over the same world), it also counts the passes
// and, when the same nodes stand in the same order, lists the boxes that changed since, as
// they were and as they are: a kept connector that meets none of them saw the same boxes.
struct MindMapObstacles {
  std::vector<core::Entity> entities;
  std::vector<RouteObstacle> rects;
  core::SpatialIndex index;
  std::uint64_t pass = 1;
  bool follows_before = false;
  std::vector<core::Rect> moved;
};
MindMapObstacles mindmap_obstacles(const core::World& world, const core::ToolState* preview,
                                   const MindMapObstacles* before = nullptr);

// What a connector was last worked out from, kept on the connector: inputs that did not change
// give the kept result. Local only.
struct MindMapConnectorMemo {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::renderer::MindMapConnectorMemo";
  std::array<float, 12> inputs{};
  std::uint32_t flags = 0;
  std::string color;
  std::vector<core::Rect> near;
  std::optional<MindMapConnectorGeometry> result;
  bool saw_every = false;  // the result was routed around every node, not only those near the path
  std::optional<std::pair<core::Entity, core::Entity>> ends;  // (parent, child)
  std::uint64_t pass = 0;  // of the obstacles it was last checked against
  std::uint64_t worked_out = 0;  // results worked out, not kept
};

// None for a root or an entity without a node. `preview` gives the live
// transforms of dragged nodes. With `obstacles` built for the same world and preview, only
// the nodes near the direct path are tested until one is hit: the same answer, without
// testing every node. `memo` (used only with `obstacles`) skips the work when nothing it read changed.
std::optional<MindMapConnectorGeometry> mindmap_connector_geometry(const core::World& world,
                                                                   const core::ToolState* preview, core::Entity child,
                                                                   const MindMapObstacles* obstacles = nullptr,
                                                                   MindMapConnectorMemo* memo = nullptr);
// Replaces the connector's line components only when the result differs.
void apply_mindmap_connector_geometry(core::World& world, core::Entity connector, const MindMapConnectorGeometry& g);

// The better of the router's forward and backward routes (stub cap 24, grid search forced).
std::optional<std::vector<LinePoint>> route_mindmap_elbow(LinePoint a, LinePoint b, std::uint8_t start_side,
                                                          std::uint8_t end_side, std::span<const RouteObstacle> obstacles);
// Length plus 1.5 × the largest distance from the straight line through a and b; lower is better.
float mindmap_route_score(std::span<const LinePoint> points, LinePoint a, LinePoint b);
RoundedPath round_route_corners(std::span<const LinePoint> points, float radius);
bool path_hits_obstacles(const RoundedPath& path, std::span<const RouteObstacle> obstacles);
bool polyline_hits_obstacles(std::span<const LinePoint> points, std::span<const RouteObstacle> obstacles);
bool point_or_step_hits_obstacle(LinePoint p, std::uint8_t side, std::span<const RouteObstacle> obstacles);
std::vector<LinePoint> simplify_mindmap_route(std::span<const LinePoint> points);

}  // namespace tarvel::plugin_mind_map
