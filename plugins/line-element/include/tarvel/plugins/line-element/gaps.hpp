#pragma once
// The gaps cut out of a connector's stroke: the box of its own label
// (LineGap) and the boxes of other connectors' labels lying over it
// (LineGapList). The label code keeps both; the renderer copies them into
// its records.

#include <optional>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_line_element {

struct LineGap {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::LineGap";
  float half_width = 10.0f;   // along the label's direction, connector-local units
  float half_height = 10.0f;  // across it
  std::optional<ecs::Entity> text_entity;
  float t = 0.5f;      // arc-length fraction along the path
  float angle = 0.0f;  // radians; above 0.001 in magnitude the label follows the path
  friend bool operator==(const LineGap&, const LineGap&) = default;
};

// One box in world units, turned by `angle` about its centre.
struct LabelGap {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float half_width = 0.0f;
  float half_height = 0.0f;
  float angle = 0.0f;
  friend bool operator==(const LabelGap&, const LabelGap&) = default;
};

struct LineGapList {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::LineGapList";
  std::vector<LabelGap> gaps;
  friend bool operator==(const LineGapList&, const LineGapList&) = default;
};

}  // namespace tarvel::plugin_line_element
