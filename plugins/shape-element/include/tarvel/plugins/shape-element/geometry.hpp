#pragma once
// Sizes and local boxes of a Geometry, as the renderer draws its outline.

#include <array>
#include <cstdint>

#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape_element {

// (min x, min y, max x, max y), local units around the centre.
using LocalBox = std::array<float, 4>;

// (width, height): 2r for a circle, 2rx × 2ry for an ellipse, the box that
// covers a cloud's bumps, else the kind's own width and height.
std::array<float, 2> shape_element_geometry_size(const Geometry& g);
// The tight local box of the outline.
LocalBox shape_geometry_bounds(const Geometry& g);
// The box of `vertices` points (hw cos a, hh sin a), a = i·2π/n + start.
LocalBox regular_polygon_bounds(float width, float height, std::uint32_t vertices, float start_angle);

// Shorthands the renderer and the tests share.
inline constexpr float kStarInnerRatio = 0.382f;

}  // namespace tarvel::plugin_shape_element
