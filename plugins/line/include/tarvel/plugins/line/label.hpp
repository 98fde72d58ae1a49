#pragma once
// Connector labels: a text box that is a child of its connector, placed along
// the path (LineLabel, "line.label"), the gap it cuts into its own connector
// (LineGap) and into the connectors passing under it (LineGapList); their
// creation from a double click, the removal of labels left empty, and the
// label system that keeps them on their connectors every frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line {

using plugin_line_element::LinePoint;

inline constexpr const char* kLineLabelKey = "line.label";

struct LineLabel {
  static constexpr const char* component_name = "tarvel_plugin_line::label::LineLabel";
  ecs::Entity text_entity;
  float position_t = 0.5f;  // within [0, 1]
  float offset = 0.0f;      // carried through JSON, used by nothing
  bool horizontal = true;   // false: the text turns with the connector
  friend bool operator==(const LineLabel&, const LineLabel&) = default;
};

// A double click's label request; lives only within one run of create_line_labels.
struct PendingLineLabel {
  static constexpr const char* component_name = "tarvel_plugin_line::label::PendingLineLabel";
  plugin_line_element::LineColor color{};
  LinePoint world_point{};
  LinePoint local_point{};
  float position_t = 0.0f;
};

// 0 for a level label, else the path's direction at t folded into [−π/2, π/2].
float label_rotation(const core::World& world, ecs::Entity connector, float t, bool horizontal);
// None when the entity has no LineLabel.
std::optional<nlohmann::json> line_label_to_json(const core::World& world, ecs::Entity connector);
// "Missing textEntity", "Invalid textEntity" or "Failed to insert line label: …".
core::ApplyResult line_label_from_json(core::World& world, ecs::Entity connector, const nlohmann::json& json);
std::unique_ptr<core::ComponentFactory> make_line_label_factory();

// Appends {"forward", "inverse"} to the world's pending commands.
void queue_history_pair(core::World& world, nlohmann::json forward, nlohmann::json inverse);
// One pair of set_component commands, when both sides exist and differ; a
// "line" map that loses a key is replaced (removed and added) instead.
void queue_set_component_record(core::World& world, ecs::Entity e, const std::optional<nlohmann::json>& old_json,
                                const std::optional<nlohmann::json>& new_json);

// Double-click markers to labels, each with its history pair.
struct CreatedLabel {
  ecs::Entity connector;
  ecs::Entity text;
};
std::vector<CreatedLabel> create_line_labels(core::World& world);
// Connectors whose empty-label check waits for the text's editing to end.
struct DeferredLabelChecks {
  std::unordered_set<ecs::Entity> connectors;
};
// `e` is a connector or its label's text.
void remove_empty_line_label(core::World& world, ecs::Entity e);
// The finished text edits, then the deferred checks.
void check_empty_labels(core::World& world);

// Where a label was put, in world units.
struct LabelPlacement {
  ecs::Entity connector;
  float center_x = 0.0f;
  float center_y = 0.0f;
  float half_width = 0.0f;
  float half_height = 0.0f;
  float angle = 0.0f;
};
struct LabelPlacementMap {
  std::unordered_map<ecs::Entity, LabelPlacement> placements;
};

// The label of `kept_text` keeps its Transform; a label drag previews at the pointer.
struct LabelDrag {
  ecs::Entity connector;
  LinePoint world_point;
};
void line_label_system(core::World& world, std::optional<ecs::Entity> kept_text, std::optional<LabelDrag> drag);

// Floats within noise compare equal; a different count differs.
bool gaps_differ(const plugin_line_element::LineGapList* current, const std::vector<plugin_line_element::LabelGap>& next);

// After a path change: the label's old anchor (connector-local) as a fraction of the new path.
void keep_label_fraction(core::World& world, ecs::Entity connector, std::optional<LinePoint> anchor);
void place_label_text(core::World& world, ecs::Entity connector);

}  // namespace tarvel::plugin_line
