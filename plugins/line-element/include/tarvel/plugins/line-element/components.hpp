#pragma once
// The geometry of a connector drawn as one straight segment or one cubic
// curve, or as a path of points; the marker of paths that belong to another
// element, and the preview record drawing tools leave for the renderer.
// Data only for now: shapes, frames and text boxes draw their borders,
// rings, decorations and caret with them.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  friend bool operator==(const LineGeometry&, const LineGeometry&) = default;
};

// Offsets (dx, dy) from a path point to its incoming and outgoing control points.
struct PolylineHandle {
  std::optional<LinePoint> in;
  std::optional<LinePoint> out;
  friend bool operator==(const PolylineHandle&, const PolylineHandle&) = default;
};

// A path of points local to its entity; the segment from point i to i + 1 is a
// cubic when either of their facing handles is set.
struct PolylineGeometry {
  static constexpr const char* component_name = "tarvel_plugin_line_element::components::PolylineGeometry";
  std::vector<LinePoint> points;
  std::optional<std::vector<PolylineHandle>> handles;  // one entry per point when present
  std::optional<std::int32_t> z_index;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<std::array<float, 4>> fill;
  std::uint32_t pattern = 0;  // 0 solid, 1 dashed, 2 dotted, 3 wavy
  std::uint32_t arrow = 0;
  std::uint32_t arrow_style = 0;
  float thickness = 2.0f;
  float dash_spacing = 0.0f;
  bool auto_smooth = false;
  bool rounded_joint = false;
  bool orthogonal = false;
  bool closed = false;
  bool round_caps = false;
  // Computed from another element's geometry (a shape outline, a ring, a
  // frame border); never set in a path read from JSON.
  bool shape_outline = false;
  bool user_routed = false;
  friend bool operator==(const PolylineGeometry&, const PolylineGeometry&) = default;
};

// The path is not selectable as a connector of its own.
struct LineElementNoSelection {
  static constexpr const char* component_name = "tarvel_plugin_line_element::components::LineElementNoSelection";
};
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
// segments, and, for a sharp-jointed solid or dashed path of more than two
// points without handles or round caps, each corner's mitre point. Arrow
// allowances are not included.
std::array<float, 4> polyline_bounds(const PolylineGeometry& path);

}  // namespace tarvel::plugin_line_element
