#pragma once
// The drawable box of the canvas: which outline, its fill, stroke, shadow and
// the database kind's ring style. Colours are straight (not premultiplied) RGBA.

#include <array>
#include <cstdint>

namespace tarvel::plugin_shape_element {

using Color = std::array<float, 4>;

// The tag order is fixed: stored outlines and the shader's kind table rely on it.
enum class GeometryKind : std::uint32_t {
  Circle = 0,
  Rect = 1,
  RoundedRect = 2,
  Ellipse = 3,
  Document = 4,
  Triangle = 5,
  Diamond = 6,
  Pentagon = 7,
  Hexagon = 8,
  Star = 9,
  Octagon = 10,
  ArrowRight = 11,
  ArrowLeft = 12,
  ArrowBoth = 13,
  SpeechBubble = 14,
  Cloud = 15,
  Database = 16,
  Plus = 17,
};
inline constexpr std::uint32_t kGeometryKindCount = 18;

// A tag and up to three fields: radius for a Circle; rx, ry for an Ellipse;
// width, height (and the corner radius or fold size) for every other kind.
struct Geometry {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Geometry";
  GeometryKind kind = GeometryKind::Circle;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;

  static Geometry circle(float radius) { return {GeometryKind::Circle, radius, 0.0f, 0.0f}; }
  static Geometry ellipse(float rx, float ry) { return {GeometryKind::Ellipse, rx, ry, 0.0f}; }
  static Geometry rounded_rect(float w, float h, float corner) { return {GeometryKind::RoundedRect, w, h, corner}; }
  static Geometry document(float w, float h, float fold) { return {GeometryKind::Document, w, h, fold}; }
  // Any kind described by its width and height alone.
  static Geometry sized(GeometryKind kind, float w, float h) { return {kind, w, h, 0.0f}; }
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

inline constexpr std::uint8_t kGradientLinear = 0;
inline constexpr std::uint8_t kGradientRadial = 1;
inline constexpr std::uint8_t kFillSolid = 2;

struct Fill {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Fill";
  Color color{1.0f, 1.0f, 1.0f, 1.0f};  // the solid colour, or the gradient's start
  Color end_color{1.0f, 1.0f, 1.0f, 1.0f};
  float angle = 0.0f;  // radians
  std::uint8_t kind = kFillSolid;
  static Fill solid(Color c) { return {c, c, 0.0f, kFillSolid}; }
  friend bool operator==(const Fill&, const Fill&) = default;
};

struct Stroke {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Stroke";
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  float width = 1.0f;  // world units at scale 1
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Top and bottom width are factors of the half width that make the shadow a trapezoid.
struct Shadow {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Shadow";
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float blur_radius = 0.0f;
  float top_width = 0.0f;
  float bottom_width = 0.0f;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

// Stroke pattern (0 solid, 1 dashed, 2 dotted, 3 wavy) and spacing of the database rings.
struct DbStrokeStyle {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::DbStrokeStyle";
  std::uint32_t pattern = 0;
  float spacing = 0.0f;
  friend bool operator==(const DbStrokeStyle&, const DbStrokeStyle&) = default;
};

}  // namespace tarvel::plugin_shape_element
