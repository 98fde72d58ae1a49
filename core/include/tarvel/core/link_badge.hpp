#pragma once
// Where an element's link badge sits. The renderer draws it there and the select tool's click
// takes it there, from the same world transform and BoundingBox, so the two never disagree.

#include <optional>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::core {

inline constexpr float kLinkBadgeMinPx = 32.0f;  // smaller elements on screen show none
inline constexpr float kLinkBadgeInsetPx = 4.0f;
inline constexpr float kLinkBadgeSidePx = 24.0f;

// The element's box under its world transform `t`, before the rotation: scaled and moved.
Rect link_badge_element_box(const Transform& t, const BoundingBox& box);

// The world point the badge hangs from: the box's top-right corner, turned about the box's
// centre by `rotation`, or on the pixel grid when upright; none when the box is under 32 px
// on a side at `zoom`.
std::optional<Vec2> link_badge_corner(const Rect& box, float rotation, float zoom);

// The badge's square in world units at `zoom`: 24 px, 4 px in from the corner to the left and
// down, upright whatever the element's rotation.
std::optional<Rect> link_badge_world_rect(const Transform& t, const BoundingBox& box, float zoom);

}  // namespace tarvel::core
