#pragma once
// A brush stroke: a closed outline polygon filled in one colour, and the live
// outline the brush tool keeps while the button is held.

#include <string_view>
#include <vector>

#include "tarvel/plugins/pen-element/components.hpp"

namespace tarvel::plugin_freedraw {

using plugin_pen_element::LinePoint;
using plugin_pen_element::StrokeColor;

inline constexpr std::string_view kFreedrawKey = "freedraw.stroke";
inline constexpr std::string_view kFreedrawPreviewName = "freedraw.preview";

struct FreedrawGeometry {
  static constexpr const char* component_name = "tarvel_plugin_freedraw::factory::FreedrawGeometry";
  std::vector<LinePoint> points;  // the last point joins back to the first
  StrokeColor color{0.0f, 0.0f, 0.0f, 1.0f};
  friend bool operator==(const FreedrawGeometry&, const FreedrawGeometry&) = default;
};

struct FreedrawPreview {
  std::vector<LinePoint> points;
  StrokeColor color{0.0f, 0.0f, 0.0f, 1.0f};
};

}  // namespace tarvel::plugin_freedraw
