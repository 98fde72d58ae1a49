#pragma once
// The route of an elbow connector whose two ends are bound: every admissible
// pair of sides is tried, obstacle-free candidates are ranked (stored sides
// win ties), and the winner is fitted to the targets' outline points.

#include <cstdint>
#include <optional>
#include <span>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line/elbow_tidy.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

class RoutingIndex;

struct BoundElbowRoute {
  Path path;  // world points
  BindingSide start_side = plugin_line_element::kNoSide;
  BindingSide end_side = plugin_line_element::kNoSide;
  friend bool operator==(const BoundElbowRoute&, const BoundElbowRoute&) = default;
};

// Which side pairs a search routes: each one, or only those whose route could
// still rank first (the same result, a fraction of the router calls).
enum class SidePairSearch : std::uint8_t { skip_unwinnable, every_pair };

// `points` is the connector's current path in world points. With `plain` the
// router is consulted only when the best candidate cannot be fitted. An index
// (built with the same preview) stands in for the world walks; without one the
// search walks the world once itself.
std::optional<BoundElbowRoute> find_bound_elbow_route(ecs::Entity entity, const std::optional<BindingEnd>& start,
                                                      const std::optional<BindingEnd>& end, const core::World& world,
                                                      std::span<const LinePoint> points, bool plain,
                                                      const TargetTransform& start_target,
                                                      const TargetTransform& end_target,
                                                      const core::ToolState* preview,
                                                      const RoutingIndex* index = nullptr,
                                                      SidePairSearch pairs = SidePairSearch::skip_unwinnable);

// The target's own Transform; none for an absent end.
TargetTransform binding_target_transform(const core::World& world, const std::optional<BindingEnd>& end);
std::optional<core::Rect> binding_target_world_rect(const core::World& world, const std::optional<BindingEnd>& end,
                                                    const TargetTransform& target);
// Re-routes one bound polyline connector and writes the route back into its
// geometry, binding sides and bounds; a connector that finds no route stays as
// it was. With an index (built without a preview) it routes through it and
// refreshes the connector's entry. True when a route was written.
bool reroute_bound_connector(core::World& world, ecs::Entity entity, RoutingIndex* index = nullptr,
                             SidePairSearch pairs = SidePairSearch::skip_unwinnable);

}  // namespace tarvel::plugin_line
