#pragma once
// The box geometry of a text element: hit testing and sizing.

#include <cstdint>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_text {

// The point against the BoundingBox scaled and moved by the transform, then
// turned by its rotation about the box centre; edges are inside.
bool point_in_rotated_rect(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box);

// Sets the box size: the height only when forced, fitted, or really changed
// (an unset height stays unset otherwise). Without a shape geometry the
// entity's BoundingBox follows. False without a TextBoxContent.
bool text_box_apply_size(core::World& world, core::Entity e, float width, float height, bool force);
// The size of a rectangle, each side at least 1; mode 2 forces the height.
bool text_box_apply_bounds(core::World& world, core::Entity e, core::Rect rect, bool force);
bool text_box_apply_resize(core::World& world, core::Entity e, core::Rect rect, std::uint8_t mode);

}  // namespace tarvel::plugin_text
