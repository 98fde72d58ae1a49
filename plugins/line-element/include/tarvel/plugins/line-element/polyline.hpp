#pragma once
// What is computed from a polyline, and the preview record drawing tools
// leave in the tool state for the connector renderer.

#include <array>
#include <cstdint>
#include <vector>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

inline constexpr const char* kLineElementNoSelectionKey = "line.element.no-selection";

// The value of the tool states "polyline.preview" and, as a list,
// "polyline.preview.list": a path in world coordinates the renderer draws
// while it exists.
struct PolylinePreview {
  std::vector<LinePoint> points;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::uint32_t arrow = 0;
  std::uint32_t arrow_style = 0;
  float thickness = 2.0f;
  bool closed = false;  // the renderer repeats the first point at the end
  friend bool operator==(const PolylinePreview&, const PolylinePreview&) = default;
};
inline constexpr const char* kPolylinePreviewState = "polyline.preview";
inline constexpr const char* kPolylinePreviewListState = "polyline.preview.list";

// (min x, min y, max x, max y) of the points, the curve extremes of handle
// segments, the closing segment when closed, and, for a sharp-jointed solid
// or dashed path of more than two points without handles or round caps, each
// corner's mitre point. Arrow allowances are not included.
std::array<float, 4> polyline_bounds(const PolylineGeometry& path);

}  // namespace tarvel::plugin_line_element
