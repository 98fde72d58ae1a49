#pragma once
// The drawable box of the canvas: which outline, its size, and its fill.
// Data only for now: text boxes give their fills, highlights, selection
// rectangles and placeholder bars these.

#include <array>
#include <cstdint>

namespace tarvel::plugin_shape_element {

using Rgba = std::array<float, 4>;  // straight alpha, 0..1

// Tag order is fixed: the renderer's shader kinds follow it.
enum class GeometryKind : std::uint32_t {
  Circle, Rect, RoundedRect, Ellipse, Document, Triangle, Diamond, Pentagon, Hexagon,
  Star, Octagon, ArrowRight, ArrowLeft, ArrowBoth, SpeechBubble, Cloud, Database, Plus,
};

// A tag and up to three numbers: radius (Circle), rx and ry (Ellipse), width,
// height and corner radius (RoundedRect), fold size (Document), else width and height.
struct Geometry {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Geometry";
  GeometryKind kind = GeometryKind::Rect;
  std::array<float, 3> values{0.0f, 0.0f, 0.0f};

  static Geometry rect(float width, float height) { return {GeometryKind::Rect, {width, height, 0.0f}}; }
  static Geometry rounded_rect(float width, float height, float radius) {
    return {GeometryKind::RoundedRect, {width, height, radius}};
  }
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

enum class FillKind : std::uint8_t { Linear = 0, Radial = 1, Solid = 2 };

struct Fill {
  static constexpr const char* component_name = "tarvel_plugin_shape_element::components::Fill";
  Rgba start{0.0f, 0.0f, 0.0f, 1.0f};
  Rgba end{0.0f, 0.0f, 0.0f, 1.0f};  // meaningless for a solid fill
  float angle = 0.0f;                 // radians
  FillKind kind = FillKind::Solid;

  static Fill solid(Rgba colour) { return {colour, colour, 0.0f, FillKind::Solid}; }
  friend bool operator==(const Fill&, const Fill&) = default;
};

}  // namespace tarvel::plugin_shape_element
