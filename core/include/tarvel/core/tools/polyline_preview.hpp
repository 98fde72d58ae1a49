#pragma once
// The outline a drawing tool is about to create, kept in the ToolState under
// kPolylinePreviewState (and, as a list, kPolylinePreviewListState) while it
// draws; the connector renderer draws it like a finished connector.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel::core {

inline constexpr std::string_view kPolylinePreviewState = "polyline.preview";
inline constexpr std::string_view kPolylinePreviewListState = "polyline.preview.list";

struct PolylinePreview {
  std::vector<std::pair<float, float>> points;  // world units
  std::array<float, 4> color{0, 0, 0, 1};       // RGBA
  std::uint32_t arrow = 0;                      // 0 none, 1 end, 2 start, 3 both
  std::uint32_t arrow_style = 0;                // 0 triangle .. 5 triangleThin
  float thickness = 2.0f;                       // world units
  bool closed = false;                          // the renderer repeats the first point at the end
  friend bool operator==(const PolylinePreview&, const PolylinePreview&) = default;
};

}  // namespace tarvel::core
