/*
 * Tests a point against a rotated box and stores new sizes for text boxes. The resize and bounds
 * functions reduce a rectangle to a width and height of at least 1 and end in text_box_apply_size,
 * which writes the size, asks for a new layout and marks the component changed.
 */
#include "tarvel/plugins/text/bounds.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

bool point_in_rotated_rect(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box) {
  const float x0 = box.min_x * t.scale_x + t.x, y0 = box.min_y * t.scale_y + t.y;
  const float x1 = box.max_x * t.scale_x + t.x, y1 = box.max_y * t.scale_y + t.y;
  if (std::abs(t.rotation) < 0.001f) {
    return p.x >= std::min(x0, x1) && p.x <= std::max(x0, x1) && p.y >= std::min(y0, y1) && p.y <= std::max(y0, y1);
  }
  // Turning the point by the opposite angle about the box centre leaves an unrotated test against
  // half extents. The abs calls keep it valid when a negative scale swaps the edges.
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float dx = p.x - cx, dy = p.y - cy;
  const float c = std::cos(-t.rotation), s = std::sin(-t.rotation);
  const float lx = dx * c - dy * s, ly = dx * s + dy * c;
  return std::abs(lx) <= std::abs(x1 - x0) / 2 && std::abs(ly) <= std::abs(y1 - y0) / 2;
}

bool text_box_apply_size(core::World& world, core::Entity e, float w, float h, bool force) {
  TextBoxContent* c = world.get_mut<TextBoxContent>(e);
  if (!c) return false;
  c->box_width = w;
  const float current = c->box_height.value_or(h);
  // An unforced height within 0.01 of the stored one is ignored outside ShrinkToFit. An unset
  // height compares h with itself, so it stays unset too.
  if (force || c->auto_fit == AutoFitMode::ShrinkToFit || std::abs(h - current) > 0.01f) c->box_height = h;
  c->needs_layout = true;
  // An entity with a Geometry component keeps its present bounding box.
  if (!world.has<plugin_shape_element::Geometry>(e)) {
    const float bw = std::max(w, 1.0f), bh = std::max(c->box_height.value_or(h), 1.0f);
    const auto [cx, cy] = c->center;
    const core::BoundingBox box = c->centered ? core::BoundingBox{cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2}
                                              : core::BoundingBox{0, 0, bw, bh};
    (void)world.insert(e, box);
  }
  world.tracker().mark_changed<TextBoxContent>(e);
  return true;
}

bool text_box_apply_bounds(core::World& world, core::Entity e, core::Rect rect, bool force) {
  return text_box_apply_size(world, e, std::max(rect.max_x - rect.min_x, 1.0f), std::max(rect.max_y - rect.min_y, 1.0f),
                             force);
}

bool text_box_apply_resize(core::World& world, core::Entity e, core::Rect rect, std::uint8_t mode) {
  return text_box_apply_bounds(world, e, rect, mode == 2);
}

}  // namespace tarvel::plugin_text
