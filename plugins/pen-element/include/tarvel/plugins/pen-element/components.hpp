#pragma once
// A pen stroke: a chain of cubic segments of one width and colour, and the
// live stroke the pen tool keeps while the button is held.

#include <array>
#include <optional>
#include <vector>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_pen_element {

using plugin_line_element::HandleList;
using plugin_line_element::LinePoint;
using plugin_line_element::PointHandles;
using StrokeColor = std::array<float, 4>;  // straight RGBA in 0..1

inline constexpr std::string_view kPenGeometryKey = "pen.element.geometry";
inline constexpr std::string_view kPenPreviewName = "pen_stroke_preview";

// The centre line in the element's local frame; segment i is the cubic
// points[i], points[i] + out(i), points[i + 1] + in(i + 1), points[i + 1].
struct PenGeometry {
  static constexpr const char* component_name = "tarvel_plugin_pen_element::components::PenGeometry";
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;
  StrokeColor color{0.0f, 0.0f, 0.0f, 1.0f};
  float thickness = 2.0f;
  friend bool operator==(const PenGeometry&, const PenGeometry&) = default;
};

// The pen tool's stroke in progress, in world coordinates.
struct PenStrokePreview {
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;
  StrokeColor color{0.0f, 0.0f, 0.0f, 1.0f};
  float thickness = 2.0f;
};

}  // namespace tarvel::plugin_pen_element
