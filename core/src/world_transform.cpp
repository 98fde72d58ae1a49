/*
 * Places a child in the world from its parent's world transform, turning it about the centre of
 * the parent's box, or about the parent's origin when there is no box.
 */
#include "tarvel/core/world_transform.hpp"

#include <cmath>

namespace tarvel::core {

Transform compose_child_transform(const Transform& pw, const BoundingBox* parent_box, const Transform& local) {
  float cx = 0.0f;
  float cy = 0.0f;
  if (parent_box) {
    cx = (parent_box->min_x + parent_box->max_x) / 2.0f;
    cy = (parent_box->min_y + parent_box->max_y) / 2.0f;
  }
  // With centre (5, 10), scale 2 and a quarter turn, local (15, 10) gives dx 20 and dy 0, landing
  // at pw plus (10, 40).
  const float dx = (local.x - cx) * pw.scale_x;
  const float dy = (local.y - cy) * pw.scale_y;
  const float c = std::cos(pw.rotation);
  const float s = std::sin(pw.rotation);
  Transform out;
  out.x = pw.x + cx * pw.scale_x + c * dx - s * dy;
  out.y = pw.y + cy * pw.scale_y + s * dx + c * dy;
  out.scale_x = local.scale_x * pw.scale_x;
  out.scale_y = local.scale_y * pw.scale_y;
  out.rotation = local.rotation + pw.rotation;
  out.extra = 0.0f;
  return out;
}

}  // namespace tarvel::core
