/*
 * Fits text areas, sizes and scales to shape geometry. The text functions return a size followed
 * by a centre offset from the shape's middle, with y growing downward. The resize and normalize
 * functions edit an entity's components in place, skip a component that is absent, and mark it
 * changed only when its value really differs.
 */
#include "tarvel/plugins/shape/geometry_ops.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape/outline.hpp"

namespace tarvel::plugin_shape {

using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

TextRect db_inline_text_rect(float tw, float w, float h) {
  const float c = db_cap_height(std::fmax(w, 0.0f) / 2.0f, std::fmax(h, 0.0f) / 2.0f);
  // Text runs from top down to 0.4h and stays clear of the cap. For w = h = 100, c is 15 and top
  // is max(-4, -7.9) = -4, giving a height of 44 centred at 18.
  const float top = std::fmax(-0.04f * h, 2.54f * c - 0.5f * h + 0.04f * h);
  return {std::fmax(tw, 0.0f), std::fmax(0.4f * h - top, 0.0f), 0.0f, (0.4f * h + top) / 2.0f};
}

TextRect shape_inline_text_rect(const Geometry& g) {
  const float a = g.a, b = g.b;
  const float root2 = std::sqrt(2.0f);
  switch (g.kind) {
    // Here a is a radius, so root2 * a is the side of the inscribed square.
    case GeometryKind::Circle: return {root2 * a, 0.95f * root2 * a, 0, 0};
    case GeometryKind::Rect: return {std::fmax(a - 24.0f, 0.0f), std::fmax(b - 24.0f, 0.0f), 0, 0};
    case GeometryKind::RoundedRect:
    case GeometryKind::Document: return {a, b, 0, 0};
    case GeometryKind::Ellipse: return {root2 * a, root2 * b, 0, 0};
    case GeometryKind::Triangle: return {0.5f * a, 0.5f * b, 0, 0.24f * b};
    case GeometryKind::Diamond: return {0.52f * a, 0.52f * b, 0, 0};
    case GeometryKind::Pentagon: return {0.58f * a, 0.55f * b, 0, 0};
    case GeometryKind::Hexagon: return {0.52f * a, 0.72f * b, 0, 0};
    case GeometryKind::Star: return {0.38f * a, 0.28f * b, 0, -0.005f * b};
    case GeometryKind::Octagon: return {0.58f * a, 0.73f * b, 0, 0};
    case GeometryKind::ArrowRight: return {0.7f * a, 0.42f * b, -0.125f * a, 0};
    case GeometryKind::ArrowLeft: return {0.7f * a, 0.42f * b, 0.125f * a, 0};
    case GeometryKind::ArrowBoth: return {0.5f * a, 0.4f * b, 0, 0};
    case GeometryKind::SpeechBubble: return {0.78f * a, 0.58f * b, 0, -0.1f * b};
    case GeometryKind::Cloud: return {0.56f * a, 0.42f * b, 0, -0.035f * b};
    case GeometryKind::Database: return db_inline_text_rect(0.6f * a, a, b);
    case GeometryKind::Plus: {
      const float side = 0.38f * std::fmin(a, b);
      return {side, side, 0, 0};
    }
  }
  return {0, 0, 0, 0};
}

void resize_shape_geometry(core::World& world, core::Entity e, float width, float height) {
  const float w = std::fmax(width, 1.0f), h = std::fmax(height, 1.0f);
  if (Geometry* g = world.get_mut<Geometry>(e)) {
    Geometry next = *g;
    switch (g->kind) {
      // A circle takes the shorter side: 200 by 100 gives radius 50, while the bounding box below
      // still becomes 200 by 100.
      case GeometryKind::Circle: next.a = std::fmin(w, h) / 2.0f; break;
      case GeometryKind::Ellipse:
        next.a = w / 2.0f;
        next.b = h / 2.0f;
        break;
      default:
        next.a = w;
        next.b = h;
        break;
    }
    if (!(next == *g)) {
      *g = next;
      world.tracker().mark_changed<Geometry>(e);
    }
  }
  const core::BoundingBox box{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
  if (core::BoundingBox* b = world.get_mut<core::BoundingBox>(e); b && !(*b == box)) {
    *b = box;
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
}

void normalize_transform_scale(core::World& world, core::Entity e) {
  core::Transform* t = world.get_mut<core::Transform>(e);
  if (t == nullptr) return;
  // Only the sign survives, so mirroring is kept: (-2, 0.5) becomes (-1, 1), and a zero scale
  // becomes 1.
  const float gx = t->scale_x < 0.0f ? -1.0f : 1.0f;
  const float gy = t->scale_y < 0.0f ? -1.0f : 1.0f;
  const float dx = t->scale_x - gx, dy = t->scale_y - gy;
  // The limit is on the squared distance, so a scale within about 0.01 of its target is left
  // untouched.
  if (dy * dy + dx * dx > 0.0001f) {
    t->scale_x = gx;
    t->scale_y = gy;
    world.tracker().mark_changed<core::Transform>(e);
  }
}

}  // namespace tarvel::plugin_shape
