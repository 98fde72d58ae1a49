#pragma once
// A connector's shape: one straight segment or cubic (LineGeometry), or a path
// through points (PolylineGeometry), with the code tables of their style fields.
// Shapes and frames keep their stroke outlines as auxiliary closed polylines
// on entities marked LineElementNoSelection; text boxes draw caret and
// decorations as LineGeometry.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarvel::plugin_line_element {

using LinePoint = std::pair<float, float>;
using LineColor = std::array<float, 4>;  // RGBA in 0..1

// Style codes; an unknown name reads as 0.
using LinePattern = std::uint32_t;
inline constexpr LinePattern kPatternSolid = 0;
inline constexpr LinePattern kPatternDashed = 1;
inline constexpr LinePattern kPatternDotted = 2;
inline constexpr LinePattern kPatternWavy = 3;

// Bit 0 the end head, bit 1 the start head.
using ArrowMode = std::uint32_t;
inline constexpr ArrowMode kArrowNone = 0;
inline constexpr ArrowMode kArrowEnd = 1;
inline constexpr ArrowMode kArrowStart = 2;
inline constexpr ArrowMode kArrowBoth = 3;
inline constexpr bool arrow_at_end(ArrowMode m) { return m == kArrowEnd || m == kArrowBoth; }
inline constexpr bool arrow_at_start(ArrowMode m) { return m == kArrowStart || m == kArrowBoth; }

using ArrowStyle = std::uint32_t;  // 0 triangle, 1 angle, 2 stealth, 3 diamond, 4 circle, 5 triangleThin

// The period of a dashed or dotted stroke: 12 or 3 thicknesses, else 0.
inline constexpr float pattern_dash_spacing(LinePattern pattern, float thickness) {
  return pattern == kPatternDotted ? 3.0f * thickness : pattern == kPatternDashed ? 12.0f * thickness : 0.0f;
}

struct LineGeometry {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::LineGeometry";
  // Absolute local positions; the line is the cubic (start, ctrl1, ctrl2, end) only when both are set.
  std::optional<LinePoint> ctrl1;
  std::optional<LinePoint> ctrl2;
  LinePattern pattern = kPatternSolid;
  ArrowMode arrow = kArrowNone;
  ArrowStyle arrow_style = 0;
  float start_x = 0, start_y = 0;
  float end_x = 100, end_y = 0;
  LineColor color{0.0f, 0.0f, 0.0f, 1.0f};
  float thickness = 2.0f;
  float dash_spacing = 0.0f;
  // Carried by no JSON form: 1 shown, 0 hidden (the text caret blinks with it).
  float visibility = 1.0f;
  bool is_cubic() const { return ctrl1.has_value() && ctrl2.has_value(); }
  LinePoint start() const { return {start_x, start_y}; }
  LinePoint end() const { return {end_x, end_y}; }
  friend bool operator==(const LineGeometry&, const LineGeometry&) = default;
};

// The handles of one polyline point, as offsets from it: `in` of the segment
// arriving at the point, `out` of the one leaving it.
struct PointHandles {
  std::optional<LinePoint> in;
  std::optional<LinePoint> out;
  friend bool operator==(const PointHandles&, const PointHandles&) = default;
};
using HandleList = std::vector<PointHandles>;

struct PolylineGeometry {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::PolylineGeometry";
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;  // segment i is a cubic when out(i) and in(i + 1) are set
  LineColor color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<LineColor> fill;
  LinePattern pattern = kPatternSolid;
  ArrowMode arrow = kArrowNone;
  ArrowStyle arrow_style = 0;
  float thickness = 2.0f;
  float dash_spacing = 0.0f;
  bool auto_smooth = false;  // handles come from the points, not from `handles`
  bool joint_rounded = false;
  bool orthogonal = false;  // an elbow path: edits keep its segments axis-parallel
  bool closed = false;
  bool round_caps = false;
  // Derived from another element or for drawing; no JSON form carries it.
  bool auxiliary = false;
  bool user_routed = false;
  friend bool operator==(const PolylineGeometry&, const PolylineGeometry&) = default;
};

// Marker: the polyline is the outline of another element, not a connector of its own.
struct LineElementNoSelection {
  static constexpr const char* component_name = "tarvel_plugin_line_element::factory::LineElementNoSelection";
};

inline constexpr const char* kLineGeometryKey = "line.element.geometry";
inline constexpr const char* kPolylineKey = "line.element.polyline";
inline constexpr const char* kNoSelectionKey = "line.element.no-selection";

}  // namespace tarvel::plugin_line_element
