#pragma once
// The shared preview slot of the drawing tools: a polyline kept in the
// ToolState under kPolylinePreviewState while a shape is being drawn.

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel::core {

inline constexpr std::string_view kPolylinePreviewState = "polyline.preview";

struct PolylinePreview {
  std::vector<std::pair<float, float>> points;  // world units
  std::array<float, 4> color{0, 0, 0, 1};       // RGBA
  float width = 1.0f;
  bool closed = false;
  friend bool operator==(const PolylinePreview&, const PolylinePreview&) = default;
};

}  // namespace tarvel::core
