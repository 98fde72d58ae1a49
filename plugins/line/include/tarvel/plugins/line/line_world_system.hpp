#pragma once
// The connector plugin's world system, run once a frame after the plugins'
// world updates: it publishes the dragged label, remembers bound connectors
// whose targets a drag moves and queues their history at the release, bakes
// scale and rotation into connector geometry, lets bound connectors follow
// their targets, re-routes elbows that elements now cover, keeps bound
// connectors above their targets, and runs the label systems.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line/unroutable_elbows.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

using plugin_line_element::BindingSide;
using plugin_line_element::LinePoint;

// World resource: the connector whose label handle is being dragged this frame.
struct LabelDragTarget {
  std::optional<ecs::Entity> connector;
};

// What the follow pass remembers of an elbow while its targets are dragged.
struct ElbowDragRecord {
  std::vector<LinePoint> start_points;  // world points when the record was made
  std::optional<std::vector<LinePoint>> route;
  BindingSide route_start_side = plugin_line_element::kNoSide;
  BindingSide route_end_side = plugin_line_element::kNoSide;
};

// A connector as stored when a drag first moved one of its targets.
struct ConnectorSnapshot {
  std::optional<utils::JsonBox> line;
  std::optional<utils::JsonBox> binding;
};

struct LineWorldSystemState {
  std::unordered_map<ecs::Entity, ElbowDragRecord> elbow_drag_memory;
  std::unordered_map<ecs::Entity, ConnectorSnapshot> drag_snapshots;
  // The frame's route searches share one walk of the board (a FrameRoutingIndex);
  // false makes each search walk the world itself, the reference the index must equal.
  bool share_routing_walk = true;
  // Elbows whose last re-route found nothing, so that equal inputs skip the search (with the shared walk only).
  UnroutableElbows unroutable;
};

class FrameRoutingIndex;

// The stored state of the connectors a frame's passes change, taken before
// their first change, and the history records of what they became.
class ConnectorEditLog {
 public:
  void before_change(const core::World& world, ecs::Entity connector);
  // One record per changed component, skipping `covered`, as a follow-up of `event_id`.
  void queue(core::World& world, const std::unordered_set<ecs::Entity>& covered,
             const std::optional<std::string>& event_id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Before {
    ecs::Entity connector;
    std::optional<utils::JsonBox> line;
    std::optional<utils::JsonBox> binding;
    std::optional<utils::JsonBox> transform;
  };
  std::vector<Before> entries_;
};

// The number of connectors the follow pass worked on.
std::size_t line_world_system_run(LineWorldSystemState& state, core::World& world, core::ToolState* tools);

// The passes, each recording the connectors it changes into `log` when one is given.
void bake_connector_transform(core::World& world, ConnectorEditLog* log);
// Counts the connectors the pass looked at beyond its incremental filter.
// With an index (built with `tools` as its preview) the route searches use it instead of walking the world.
std::size_t follow_bound_connectors(core::World& world, const core::ToolState* tools, LineWorldSystemState& state,
                                    ConnectorEditLog* log, FrameRoutingIndex* index = nullptr);
void reroute_covered_elbows(core::World& world, const std::unordered_set<ecs::Entity>& leave_alone,
                            ConnectorEditLog* log, FrameRoutingIndex* index = nullptr,
                            UnroutableElbows* unroutable = nullptr);
void keep_bound_connectors_above_targets(core::World& world, ConnectorEditLog* log);

// The connector whose label handle the "handle_edit_preview" names.
std::optional<ecs::Entity> label_drag_target(const core::ToolState* tools);

// The component JSON a history record carries for a connector's transform; none unless it is serialized.
std::optional<nlohmann::json> connector_transform_json(const core::World& world, ecs::Entity e);

class LineWorldSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& tools) override;
  std::string_view name() const override { return "line_world_system"; }
  LineWorldSystemState& state() { return state_; }
  // Connectors the last run's follow pass worked on.
  std::size_t last_followed() const { return last_followed_; }

 private:
  LineWorldSystemState state_;
  std::size_t last_followed_ = 0;
};

std::unique_ptr<core::systems::WorldSystem> make_line_world_system();

}  // namespace tarvel::plugin_line
