#pragma once
// The geometry of a connector drawn as one straight segment or one cubic
// curve. Data only for now: text boxes draw their decorations and caret with it.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_line_element {

using LinePoint = std::pair<float, float>;

struct LineGeometry {
  static constexpr const char* component_name = "tarvel_plugin_line_element::components::LineGeometry";
  // The cubic (start, ctrl1, ctrl2, end) only when both are set.
  std::optional<LinePoint> ctrl1;
  std::optional<LinePoint> ctrl2;
  std::uint32_t pattern = 0;  // 0 solid, 1 dashed, 2 dotted, 3 wavy
  std::uint32_t arrow = 0;
  std::uint32_t arrow_style = 0;
  float start_x = 0, start_y = 0;
  float end_x = 100, end_y = 0;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  float thickness = 2.0f;
  float dash_spacing = 0.0f;  // 12 x thickness dashed, 3 x thickness dotted, else 0
  float visibility = 1.0f;    // 1 shown, 0 hidden (a blinking caret)
  friend bool operator==(const LineGeometry&, const LineGeometry&) = default;
};

// An optional incoming and outgoing handle offset (dx, dy) of one point.
struct PolylineHandle {
  std::optional<LinePoint> in;
  std::optional<LinePoint> out;
  friend bool operator==(const PolylineHandle&, const PolylineHandle&) = default;
};

// A polyline local to its entity; also the drawn outline of shapes, rings and frame borders.
struct PolylineGeometry {
  static constexpr const char* component_name = "tarvel_plugin_line_element::components::PolylineGeometry";
  std::vector<LinePoint> points;
  std::optional<std::vector<PolylineHandle>> handles;  // one entry per point when present
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<std::array<float, 4>> fill;
  std::uint32_t pattern = 0;  // 0 solid, 1 dashed, 2 dotted, 3 wavy
  std::uint32_t start_arrow = 0;
  std::uint32_t end_arrow = 0;
  std::uint32_t arrow_style = 0;
  float thickness = 2.0f;
  float dash_spacing = 0.0f;
  bool auto_smooth = false;
  bool rounded_joint = false;
  bool orthogonal = false;
  bool closed = false;
  bool round_caps = false;
  bool user_routed = false;
  // Computed from another element's geometry, never read from JSON.
  bool shape_outline = false;
  friend bool operator==(const PolylineGeometry&, const PolylineGeometry&) = default;
};

// Marker: the polyline is part of another element and not a connector of its own.
struct LineElementNoSelection {
  static constexpr const char* component_name = "line.element.no-selection";
};

// One bound end of a connector: the element it is attached to and where on it.
struct LineBindingEnd {
  ecs::Entity target;
  std::uint8_t anchor = 1;  // 0 autoCenter, 1 fixedSide, 2 fixedPoint
  std::uint8_t side = 0;    // 0 top, 1 right, 2 bottom, 3 left
  float t = 0.5f;
  LinePoint local{0.0f, 0.0f};
  friend bool operator==(const LineBindingEnd&, const LineBindingEnd&) = default;
};

// The connector's bound ends; an absent end is free.
struct LineBinding {
  static constexpr const char* component_name = "tarvel_plugin_line_element::components::LineBinding";
  std::optional<LineBindingEnd> start;
  std::optional<LineBindingEnd> end;
  friend bool operator==(const LineBinding&, const LineBinding&) = default;
};

}  // namespace tarvel::plugin_line_element
