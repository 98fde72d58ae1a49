#pragma once
// What the follow pass hands the re-fits of one bound connector, and the
// re-fits themselves: straight and curved lines, the common re-anchoring of
// polyline ends, free polylines, elbow route choice and elbow write-back.

#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/refit.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::LineBinding;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

struct RefitContext {
  ecs::Entity entity;
  std::optional<LineGeometry> line;
  std::optional<PolylineGeometry> polyline;
  LineBinding binding;  // the working copy; re-fits change its sides and snapshots
  std::optional<LinePoint> label_point;
  bool target_changed = false;
  bool binding_changed = false;
  bool dragging = false;
  ConnectorEditLog* log = nullptr;
};

struct ReanchoredEnds {
  LinePoint new_start{};  // the connector's frame
  bool start_moved = false;
  LinePoint new_end{};
  bool end_moved = false;
  BindingSide start_side = plugin_line_element::kNoSide;
  BindingSide end_side = plugin_line_element::kNoSide;
  bool binding_changed = false;
  TargetTransform start_target;
  TargetTransform end_target;
  std::optional<core::Rect> start_rect;
  std::optional<core::Rect> end_rect;
};

// Straight and curved connectors; true when the working binding changed.
bool refit_line_connector(core::World& world, const core::ToolState* tools, RefitContext& ctx);
ReanchoredEnds reanchor_polyline_ends(const core::World& world, const core::ToolState* tools, RefitContext& ctx);
std::optional<plugin_line_element::PolylineRefit> refit_free_polyline(const core::World& world, RefitContext& ctx,
                                                                      const ReanchoredEnds& ends);
// With an index its lists stand in for the world walks.
std::optional<BoundElbowRoute> choose_elbow_route(const core::World& world, const core::ToolState* tools,
                                                  std::unordered_map<ecs::Entity, ElbowDragRecord>& memory,
                                                  RefitContext& ctx, const ReanchoredEnds& ends,
                                                  FrameRoutingIndex* index);
std::optional<BoundElbowRoute> check_user_route(const core::World& world, const core::ToolState* tools,
                                                RefitContext& ctx, const ReanchoredEnds& ends, FrameRoutingIndex* index);
// Writes the points of a polyline re-fit, then its bounds; true when the working binding changed.
bool write_polyline_refit(core::World& world, const core::ToolState* tools, RefitContext& ctx,
                          const ReanchoredEnds& ends, const std::optional<plugin_line_element::PolylineRefit>& candidate,
                          const std::optional<BoundElbowRoute>& route);

// The connector's stored points in world units, through its Transform when it has one.
std::vector<LinePoint> connector_world_points(const std::vector<LinePoint>& points, const TargetTransform& frame);
// Entities an elbow's route never avoids: the connector and its label text.
std::vector<ecs::Entity> elbow_route_exclusions(const core::World& world, ecs::Entity connector);

}  // namespace tarvel::plugin_line
