/*
 * Places a badge of fixed screen size inside the max x, min y corner of an element, in world
 * units. The scaled box gives the corner and the corner gives the badge's rectangle; a box too
 * small on screen gives none.
 */
#include "tarvel/core/link_badge.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::core {

Rect link_badge_element_box(const Transform& t, const BoundingBox& box) {
  return bounds_scale_translate({box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x, t.scale_y);
}

std::optional<Vec2> link_badge_corner(const Rect& box, float rotation, float zoom) {
  // Written so that a NaN side shows no badge.
  if (!((box.max_x - box.min_x) * std::fabs(zoom) >= kLinkBadgeMinPx &&
        (box.max_y - box.min_y) * std::fabs(zoom) >= kLinkBadgeMinPx))
    return std::nullopt;
  if (std::fabs(rotation) < 0.0001f) {
    // u is one screen pixel in world units: at zoom 2 it is 0.5, so 10.3 snaps to 10.5.
    const float u = 1.0f / std::max(zoom, 0.0001f);
    return Vec2{std::round(box.max_x / u) * u, std::round(box.min_y / u) * u};
  }
  const float cx = (box.min_x + box.max_x) / 2, cy = (box.min_y + box.max_y) / 2;
  const float c = std::cos(rotation), s = std::sin(rotation);
  return Vec2{cx + (box.max_x - cx) * c - (box.min_y - cy) * s, cy + (box.max_x - cx) * s + (box.min_y - cy) * c};
}

std::optional<Rect> link_badge_world_rect(const Transform& t, const BoundingBox& box, float zoom) {
  const auto corner = link_badge_corner(link_badge_element_box(t, box), t.rotation, zoom);
  if (!corner) return std::nullopt;
  const float px = 1.0f / std::max(zoom, 0.0001f);
  // Only the corner follows the rotation; the badge itself stays axis-aligned.
  const float inset = kLinkBadgeInsetPx * px, far = (kLinkBadgeInsetPx + kLinkBadgeSidePx) * px;
  return Rect{corner->x - far, corner->y + inset, corner->x - inset, corner->y + far};
}

}  // namespace tarvel::core
