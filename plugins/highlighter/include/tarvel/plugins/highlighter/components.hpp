#pragma once
// A marker stroke: a wide translucent band along a chain of cubic segments,
// and the live stroke the marker tool keeps while the button is held.

#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/plugins/pen-element/components.hpp"

namespace tarvel::plugin_highlighter {

using plugin_pen_element::HandleList;
using plugin_pen_element::LinePoint;
using plugin_pen_element::PointHandles;
using plugin_pen_element::StrokeColor;

inline constexpr std::string_view kHighlighterGeometryKey = "highlighter.element.geometry";
inline constexpr std::string_view kHighlighterPreviewName = "highlighter_stroke_preview";

struct HighlighterGeometry {
  static constexpr const char* component_name = "tarvel_plugin_highlighter::components::HighlighterGeometry";
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;
  StrokeColor color{1.0f, 1.0f, 0.0f, 0.4f};
  float thickness = 20.0f;
  friend bool operator==(const HighlighterGeometry&, const HighlighterGeometry&) = default;
};

struct HighlighterStrokePreview {
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;
  StrokeColor color{1.0f, 1.0f, 0.0f, 0.4f};
  float thickness = 20.0f;
};

}  // namespace tarvel::plugin_highlighter
