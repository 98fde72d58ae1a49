#pragma once
// Bound elbows whose route search found nothing, with the inputs it read. The
// search is a function of what lies within its reach (the connector's path
// and binding, its targets' end points on every side, the obstacles and
// neighbour connectors near enough to matter), so on equal inputs it finds
// nothing again and need not run: a board whose blocked elbows have no way
// out re-checks them each frame an obstacle changes without searching again.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class World;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

class RoutingIndex;

// Everything find_bound_elbow_route reads for one connector without a preview, flattened.
struct RouteSearchInputs {
  std::vector<float> numbers;
  std::vector<std::uint64_t> entities;
  friend bool operator==(const RouteSearchInputs&, const RouteSearchInputs&) = default;
};
// None when the connector has no binding with both ends or no polyline geometry.
std::optional<RouteSearchInputs> route_search_inputs(const core::World& world, ecs::Entity connector,
                                                     const RoutingIndex& index);

class UnroutableElbows {
 public:
  // True when the connector's last search found nothing on the inputs it would read now; the
  // inputs read, if any, are left in `read`.
  bool still_unroutable(const core::World& world, ecs::Entity connector, const RoutingIndex& index,
                        std::optional<RouteSearchInputs>& read) const;
  // After a search: remembered when it found nothing, forgotten when it wrote a route. A search
  // that found nothing wrote nothing, so the inputs `read` before it, when there are any, are the ones now.
  void record(const core::World& world, ecs::Entity connector, const RoutingIndex& index, bool routed,
              std::optional<RouteSearchInputs> read);
  void forget(ecs::Entity connector) { entries_.erase(connector); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<ecs::Entity, RouteSearchInputs> entries_;
};

}  // namespace tarvel::plugin_line
