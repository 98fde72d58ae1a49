#pragma once
// The other pure geometry of shapes: where the inline text goes, resizing a
// shape's Geometry and box, and folding a resized element's scale back to ±1.

#include <array>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape {

// (width, height, offset x, offset y): a box centred at the offset.
using TextRect = std::array<float, 4>;

TextRect shape_inline_text_rect(const plugin_shape_element::Geometry& g);
TextRect db_inline_text_rect(float text_width, float w, float h);

// Each size at least 1; a Circle takes the smaller half as its radius, an
// Ellipse both halves, every other kind the size (keeping its third field).
void resize_shape_geometry(core::World& world, core::Entity e, float width, float height);
void normalize_transform_scale(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_shape
